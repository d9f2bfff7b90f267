// Building one storage's conversations from message lists 0 and 1 (oldest first, the parts of a
// long message together and in part order), one conversation message at a time. Received long
// parts are joined in time order by the rule the live filing uses, whatever the list's order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

kzr_sms_contact_msg* new_contact_msg() {
  auto* m = static_cast<kzr_sms_contact_msg*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_contact_msg)));
  if (m == nullptr) SMS_LIST_LOG(3, "KZR_MALLOC sms_info_bak fail!");
  return m;
}

// Copies of one message sent to several numbers: the same tag, reference, part count, time, part
// and text, another number.
[[nodiscard]] bool copy_of(const kzr_sms_msg_record& a, const kzr_sms_msg_record& b) {
  return a.tag_type >= E_KZR_SMS_TAG_SENT && a.tag_type == b.tag_type && a.sms_ref == b.sms_ref &&
         a.sms_total == b.sms_total && a.time == b.time && a.index == b.index &&
         strncmp(a.number, b.number, KZR_SMS_NUMBER_SIZE) != 0 &&
         strncmp(a.content, b.content, sizeof a.content) == 0;
}

// What copy_of compares but the number: copies of one message share it.
std::string copy_key(const kzr_sms_msg_record& r) {
  std::string key(reinterpret_cast<const char*>(&r.tag_type), sizeof r.tag_type);
  key.append(reinterpret_cast<const char*>(&r.sms_ref), sizeof r.sms_ref);
  key.append(reinterpret_cast<const char*>(&r.time), sizeof r.time);
  key += static_cast<char>(r.sms_total);
  key += static_cast<char>(r.index);
  key.append(r.content, strnlen(r.content, sizeof r.content));
  return key;
}

// The order a list is taken in: its own, but the copies for the other numbers of a message sent
// to several follow its first number's records, as the send listed them, whatever records stand
// between them by slot (the modem stores each copy in whichever slot is free). The copies are
// found through their key, not by a walk of the records after each message.
std::vector<const kzr_sms_msg_record*> taking_order(const kzr_sms_msg_node* head) {
  std::vector<const kzr_sms_msg_record*> nodes;
  for (const kzr_sms_msg_node* n = head; n != nullptr; n = n->next) nodes.push_back(&n->node);
  // Positions of the sent and saved records by key, in list order, each with a cursor past
  // the positions already taken: every position before the message at hand is taken.
  struct Copies {
    std::vector<size_t> at;
    size_t next = 0;
  };
  std::unordered_map<std::string, Copies> copies;
  for (size_t k = 0; k < nodes.size(); k++) {
    if (nodes[k]->tag_type >= E_KZR_SMS_TAG_SENT) copies[copy_key(*nodes[k])].at.push_back(k);
  }
  std::vector<bool> taken(nodes.size());
  std::vector<const kzr_sms_msg_record*> order;
  std::vector<size_t> found;
  for (size_t i = 0; i < nodes.size(); i++) {
    if (taken[i]) continue;
    size_t end = i + 1;
    while (end < nodes.size() && !taken[end] && sms_is_long_part(*nodes[end]) &&
           sms_parts_of_one_message(*nodes[end - 1], *nodes[end])) {
      end++;
    }
    for (size_t j = i; j < end; j++) {
      taken[j] = true;
      order.push_back(nodes[j]);
    }
    found.clear();
    for (size_t j = i; j < end; j++) {
      if (nodes[j]->tag_type < E_KZR_SMS_TAG_SENT) continue;
      Copies& c = copies[copy_key(*nodes[j])];
      while (c.next < c.at.size() && taken[c.at[c.next]]) c.next++;
      for (size_t at = c.next; at < c.at.size(); at++) {
        const size_t k = c.at[at];
        if (!taken[k] && copy_of(*nodes[j], *nodes[k])) found.push_back(k);
      }
    }
    std::sort(found.begin(), found.end());
    for (size_t k : found) {
      if (taken[k]) continue;
      taken[k] = true;
      order.push_back(nodes[k]);
    }
  }
  return order;
}

// Received long messages being assembled, by sender, reference, part count and a part number
// they lack, each such set ordered by time: a part finds the nearest message to join without
// a walk of all those made so far.
class MissingParts {
 public:
  void add(kzr_sms_contact_msg* m) {
    for (int i = 1; i <= m->sms_total && i <= KZR_SMS_MAX_PARTS; i++) {
      if (m->content[i - 1][0] == '\0') by_key_[key(*m, i)].emplace(m->time, m);
    }
  }
  void filled(kzr_sms_contact_msg* m, int index) {
    auto set = by_key_.find(key(*m, index));
    if (set == by_key_.end()) return;
    auto range = set->second.equal_range(m->time);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second != m) continue;
      set->second.erase(it);
      return;
    }
  }
  // The part's nearest candidates in time, the older first of those of one time.
  void offer_nearest(const kzr_sms_msg_record& part, SmsJoinChoice* choice) {
    if (part.index < 1 || part.index > KZR_SMS_MAX_PARTS) return;
    auto set = by_key_.find(key(part, part.index));
    if (set == by_key_.end()) return;
    auto& times = set->second;
    auto later = times.lower_bound(part.time);
    if (later != times.end()) choice->offer(later->second);
    if (later != times.begin()) choice->offer(times.lower_bound(std::prev(later)->first)->second);
  }

 private:
  template <typename Record>
  static std::string key(const Record& r, int index) {
    std::string k(reinterpret_cast<const char*>(&r.sms_ref), sizeof r.sms_ref);
    k += static_cast<char>(r.sms_total);
    k += static_cast<char>(index);
    k.append(sender(r));
    return k;
  }
  static std::string sender(const kzr_sms_contact_msg& m) {
    return std::string(m.number[0], strnlen(m.number[0], KZR_SMS_NUMBER_SIZE));
  }
  static std::string sender(const kzr_sms_msg_record& r) {
    return std::string(r.number, strnlen(r.number, KZR_SMS_NUMBER_SIZE));
  }
  std::unordered_map<std::string, std::multimap<uint32_t, kzr_sms_contact_msg*>> by_key_;
};

class ContactMsgBuilder {
 public:
  ContactMsgBuilder(int storage, kzr_sms_contact_msg* first)
      : storage_(storage), kept_(kzr_sms_storage_report_enabled() == 1), msg_(first) {
    // Lines of the older file are matched only by the first load, which sees the whole store;
    // it writes the file again with the parts they matched.
    const bool first_load = kzr_sms_get_list_inited() == 0;
    for (const kzr_sms_mr_entry& e : sms_read_sent_mrs(storage)) {
      if (e.part != 0) {
        by_part_[e.part] = e;
      } else if (first_load) {
        Older& o = older_[older_key(e.time, e.ref, e.number)];
        o.entry = e;
        o.lines++;
      }
    }
  }
  ~ContactMsgBuilder() { free(msg_); }

  void start_list(bool received) {
    complete_ = false;
    received_ = received;
  }

  // Takes one node of a message list, which outlives the builder; false when memory ran out.
  [[nodiscard]] bool take(const kzr_sms_msg_record& node, const kzr_sms_msg_record* previous) {
    if (received_ && sms_is_long_part(node) && node.index >= 1 && node.index <= node.sms_total) {
      received_parts_.push_back(&node);
      return true;
    }
    if (complete_) {
      if (is_next_recipient(node) && add_recipient(node, previous)) return true;
      if (pending_ && !file_and_restart()) return false;
      complete_ = false;
      last_index_ = 0;
    }
    if (!sms_is_long_part(node)) {
      if (pending_) {
        SMS_LIST_LOG(0, "new short msg,save last abnormal long sms to list");
        if (!file_and_restart()) return false;
      }
      last_index_ = 0;
      add_full(node);
    } else if (node.index == 0 || node.index > node.sms_total) {
      return take_stray_part(node);
    } else if (last_index_ == 0 && node.index == 1) {
      if (pending_ && !file_and_restart()) return false;
      last_index_ = 1;
      add_full(node);
    } else if (belongs(node)) {
      if (node.index > last_index_) {
        if (node.index != last_index_ + 1) SMS_LIST_LOG(0, "abnormal long sms");
        join(node);
        last_index_ = node.index;
      } else {
        SMS_LIST_LOG(3, "unexcepted index error!!!");
        SMS_LIST_LOG(0, "abnormal long msg come, cur index <= pre or index > sms_total");
        last_index_ = node.index;
        if (pending_ && !file_and_restart()) return false;
        add_full(node);
      }
    } else {
      last_index_ = node.index;
      SMS_LIST_LOG(0, "new long msg, this node not the same long msg with pre node");
      if (pending_) {
        if (!file_and_restart()) return false;
        SMS_LIST_LOG(0, "new long msg, save last abnormal long sms to list");
      }
      add_full(node);
    }
    pending_ = true;
    if (last_index_ == 0 || last_index_ == node.sms_total) complete_ = true;
    return true;
  }

  [[nodiscard]] bool end_list() {
    if (pending_) {
      SMS_LIST_LOG(0, "save last abnormal long sms(or multy contact msg) to list at end");
      if (!file_and_restart()) return false;
    }
    return file_received_parts();
  }

  // The sent copies of the list that a line of the older file could name: such a line is matched
  // only to the one copy of its time, reference and number.
  void count_older(const std::vector<const kzr_sms_msg_record*>& order) {
    if (older_.empty()) return;
    for (const kzr_sms_msg_record* r : order) {
      if (r->tag_type != E_KZR_SMS_TAG_SENT || !sms_part_asks_report(*r)) continue;
      auto o = older_.find(older_key(*r));
      if (o != older_.end()) o->second.copies++;
    }
  }

 private:
  [[nodiscard]] bool file_and_restart() {
    save_bak_to_contact_list(storage_, msg_);
    pending_ = false;
    msg_ = new_contact_msg();
    return msg_ != nullptr;
  }

  // A part numbered outside its message cannot pick a slot: it stands alone with its text in
  // slot 1.
  [[nodiscard]] bool take_stray_part(const kzr_sms_msg_record& node) {
    SMS_LIST_LOG(3, "part %d of %d stands alone", node.index, node.sms_total);
    if (pending_ && !file_and_restart()) return false;
    add_full(node);
    last_index_ = 0;
    complete_ = false;
    return file_and_restart();
  }

  // One message sent to several recipients is stored once per recipient, with equal tag,
  // reference, total, time and text, on either storage; the send listed it as one message with
  // every address, and so does the load. Drafts share one reference and jobs may share one, so two
  // messages saved or sent apart without a time differ only in their text.
  [[nodiscard]] bool is_next_recipient(const kzr_sms_msg_record& node) const {
    const int slot = node.index >= 1 && node.index <= KZR_SMS_MAX_PARTS ? node.index : 1;
    return msg_->tag_type >= E_KZR_SMS_TAG_SENT && msg_->tag_type == node.tag_type &&
           msg_->sms_ref == node.sms_ref && msg_->sms_total == node.sms_total &&
           msg_->time == node.time &&
           strncmp(msg_->content[slot - 1], node.content, KZR_SMS_CONTENT_SIZE) == 0;
  }

  [[nodiscard]] bool add_recipient(const kzr_sms_msg_record& node,
                                   const kzr_sms_msg_record* previous) {
    const bool new_number =
        previous != nullptr && strncmp(node.number, previous->number, KZR_SMS_NUMBER_SIZE) != 0;
    if (msg_->msg_id_cnt >= KZR_SMS_MAX_MSG_IDS ||
        (new_number && msg_->number_cnt >= KZR_SMS_MAX_NUMBERS)) {
      SMS_LIST_LOG(3, "message full at %d ids and %d addresses, next part starts another",
                   msg_->msg_id_cnt, msg_->number_cnt);
      return false;
    }
    msg_->msg_id[msg_->msg_id_cnt++] = node.msg_id;
    if (new_number) add_number(node);
    note_mr(msg_, node);
    return true;
  }

  // The received long parts, oldest first, each joined to the message the live filing would have
  // joined it to, then filed. Of one time, the lower part number first, then the lower slot: the
  // parts of one time start their own message before any of them can fill the gap an earlier
  // message was left with, which slot order alone cannot promise once deletes free lower slots.
  [[nodiscard]] bool file_received_parts() {
    std::sort(received_parts_.begin(), received_parts_.end(),
              [](const kzr_sms_msg_record* a, const kzr_sms_msg_record* b) {
                if (a->time != b->time) return a->time < b->time;
                return a->index != b->index ? a->index < b->index : a->msg_id < b->msg_id;
              });
    std::vector<kzr_sms_contact_msg*> made;
    MissingParts missing;
    bool memory = true;
    for (const kzr_sms_msg_record* part : received_parts_) {
      SmsJoinChoice choice(*part);
      missing.offer_nearest(*part, &choice);
      if (choice.best() != nullptr) {
        join_received(choice.best(), *part);
        missing.filled(choice.best(), part->index);
        continue;
      }
      kzr_sms_contact_msg* m = new_contact_msg();
      if (m == nullptr) {
        memory = false;
        break;
      }
      add_full(m, *part);
      made.push_back(m);
      missing.add(m);
    }
    received_parts_.clear();
    for (kzr_sms_contact_msg* m : made) save_bak_to_contact_list(storage_, m);
    return memory;
  }

  static std::string older_key(uint32_t time, uint16_t ref, const char* number) {
    std::string k(reinterpret_cast<const char*>(&time), sizeof time);
    k.append(reinterpret_cast<const char*>(&ref), sizeof ref);
    k.append(number, strnlen(number, KZR_SMS_NUMBER_SIZE));
    return k;
  }
  static std::string older_key(const kzr_sms_msg_record& r) {
    return older_key(r.time, sms_mr_ref(r.sms_ref, r.sms_total), r.number);
  }
  // The TP-MR kept for the sent copy in r's slot, noted on m once r is in it: the file's line for
  // that slot when it names what the slot holds, else the older file's one line for the one copy
  // of r's time, reference and number.
  void note_mr(kzr_sms_contact_msg* m, const kzr_sms_msg_record& r) const {
    if (r.tag_type != E_KZR_SMS_TAG_SENT || !sms_part_asks_report(r)) return;
    kzr_sms_mr_entry e = {};
    bool older = false;
    auto line = by_part_.find(r.msg_id);
    if (line != by_part_.end()) {
      e = line->second;
      if (e.time != r.time || e.ref != sms_mr_ref(r.sms_ref, r.sms_total) ||
          strncmp(e.number, r.number, KZR_SMS_NUMBER_SIZE) != 0) {
        SMS_LIST_LOG(3, "TP-MR of slot %u names another copy", r.msg_id);
        return;
      }
    } else {
      auto o = older_.find(older_key(r));
      if (o == older_.end() || o->second.lines != 1 || o->second.copies != 1) return;
      e = o->second.entry;
      e.part = r.msg_id;
      older = true;
    }
    if (!sms_note_sent_mr(m, e) || !older) return;  // r's number is m's
    for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
      if (strncmp(m->number[i], e.number, KZR_SMS_NUMBER_SIZE) == 0) {
        m->tp_mr_older = static_cast<uint16_t>(m->tp_mr_older | 1u << i);
      }
    }
  }

  [[nodiscard]] bool belongs(const kzr_sms_msg_record& node) const {
    return sms_same_long_message(msg_, node);
  }

  void add_number(const kzr_sms_msg_record& node) { add_number(msg_, node); }
  static void add_number(kzr_sms_contact_msg* m, const kzr_sms_msg_record& node) {
    sms_copy_text(m->number[m->number_cnt++], KZR_SMS_NUMBER_SIZE, node.number,
                  KZR_SMS_NUMBER_SIZE);
  }

  static void put_text(kzr_sms_contact_msg* m, int index, const kzr_sms_msg_record& node) {
    const int slot = index >= 1 && index <= KZR_SMS_MAX_PARTS ? index : 1;
    const size_t n = sms_copy_utf8(m->content[slot - 1], KZR_SMS_CONTENT_SIZE, node.content,
                                   sizeof node.content);
    if (n < strnlen(node.content, sizeof node.content)) {
      SMS_LIST_LOG(3, "text of message %u cut to %zu bytes", node.msg_id, n);
    }
  }

  void add_full(const kzr_sms_msg_record& node) { add_full(msg_, node); }
  // Always into a new or restarted message, which has room for one id and one address.
  void add_full(kzr_sms_contact_msg* m, const kzr_sms_msg_record& node) const {
    m->msg_id[m->msg_id_cnt++] = node.msg_id;
    m->tag_type = node.tag_type;
    m->sms_ref = node.sms_ref;
    m->sms_total = node.sms_total;
    m->time = node.time;
    m->timezone = node.timezone;
    // A loaded message can still be replaced by a later replace-type one from its sender.
    m->pid = node.pid;
    add_number(m, node);
    if (kept_) m->report_time = node.report_time;
    put_text(m, node.sms_total >= 1 && node.sms_total <= KZR_SMS_MAX_PARTS ? node.index : 1, node);
    note_mr(m, node);
  }

  // Only into a long message being assembled: at most ten ids.
  void join(const kzr_sms_msg_record& node) {
    mark_unread(msg_, node);
    msg_->msg_id[msg_->msg_id_cnt++] = node.msg_id;
    put_text(msg_, node.index, node);
    note_mr(msg_, node);
  }
  // A received part into the message the joining rule chose, its id in part order.
  static void join_received(kzr_sms_contact_msg* m, const kzr_sms_msg_record& node) {
    mark_unread(m, node);
    sms_add_part_id(m, node);
    put_text(m, node.index, node);
  }
  static void mark_unread(kzr_sms_contact_msg* m, const kzr_sms_msg_record& node) {
    if (m->tag_type == E_KZR_SMS_TAG_READ && node.tag_type == E_KZR_SMS_TAG_UNREAD) {
      m->tag_type = E_KZR_SMS_TAG_UNREAD;
    }
  }

  const int storage_;
  const bool kept_;
  // The TP-MR file's lines by part, and its older lines by time, reference and number with how
  // many lines and sent copies of the store share that key.
  struct Older {
    kzr_sms_mr_entry entry;
    int lines = 0, copies = 0;
  };
  std::unordered_map<uint32_t, kzr_sms_mr_entry> by_part_;
  std::unordered_map<std::string, Older> older_;
  kzr_sms_contact_msg* msg_;
  bool received_ = false;
  // Received long parts of the list, in list order, joined when it ends.
  std::vector<const kzr_sms_msg_record*> received_parts_;
  bool pending_ = false;
  bool complete_ = false;
  int last_index_ = 0;
};

}  // namespace

int kzr_creat_contact_list(int storage) {
  if (sms_get_default_list_head() == nullptr) return -1;
  kzr_sms_contact_msg* first = new_contact_msg();
  if (first == nullptr) return -1;
  {
    SmsMsgListLock lock;
    ContactMsgBuilder builder(storage, first);
    for (int list : {E_KZR_SMS_LIST_RECEIVED, E_KZR_SMS_LIST_SENT}) {
      kzr_sms_msg_node** link = kzr_sms_get_msg_list_head(list);
      if (*link != nullptr) builder.start_list(list == E_KZR_SMS_LIST_RECEIVED);
      while (*link != nullptr) {
        kzr_sms_msg_node* node = *link;
        if (node->in_use == 0) {
          *link = node->next;
          free(node);
          continue;
        }
        link = &node->next;
      }
      const kzr_sms_msg_record* previous = nullptr;
      const std::vector<const kzr_sms_msg_record*> order =
          taking_order(*kzr_sms_get_msg_list_head(list));
      builder.count_older(order);
      for (const kzr_sms_msg_record* r : order) {
        if (!builder.take(*r, previous)) return -1;
        previous = r;
      }
      if (!builder.end_list()) return -1;
    }
  }
  kzr_set_contact_sms_content(storage, 0);
  kzr_rank_contact_list(storage);
  return 0;
}
