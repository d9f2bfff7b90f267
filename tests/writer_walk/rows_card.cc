// The memory card: sharing and files.
#include "walk_rows.h"

namespace walk {
namespace {
// A root starts with no card and no mode file, so USB mass storage is open. Only the service
// opened last is remembered over a restart, and a closed one is not: a group opens one service, or
// closes USB mass storage, and opens no other. The share mode closes every service first, so it
// runs on what the start opened.

// The card's folder with a file to delete, one to read through the download link and a folder to
// upload into.
const std::vector<Request> kCardFiles = {
    {kFile, "/media/card/old", "old"},
    {kFile, "/media/card/keep", "on the card"},
    {kFile, "/media/card/up/mark", "upload folder"},
};

// The FTP server starts in the background, so a program that cannot run never reaches the act.
constexpr Apply kFtpStart = kStoreOnly;

// Why a full device refuses none of a row's writes.
constexpr const char* kNoBlock =
    "a folder or a short link takes no data block on the walk's tmpfs, so a full one still "
    "makes it";
constexpr const char* kFrees = "a removal frees room and writes nothing";
constexpr const char* kTmpLink = "the upload link lives under /tmp: nothing the device keeps";
constexpr const char* kCloseKeepsMode =
    "closing USB mass storage writes only the gadget's file under /sys: the mode file is kept";

}  // namespace

const Area kCard = {
    "Card",
    {
        {"Samba",
         {
             {{J, "SetSambaStatus", R"({"SambaStatus":1})"},
              "GetSambaStatus",
              "result.SambaStatus",
              "1",
              kMissingPrograms},
         }},
        {"SambaForm",
         {
             {{F, "setSambaStatus", "&SambaStatus=1"},
              "getSambaStatus",
              "SambaStatus",
              "1",
              kMissingPrograms},
         }},
        // A closed service is not remembered: with no other service opened, the start opens USB
        // mass storage again, whatever the disk took.
        {"UsbClose",
         {
             {{F, "setUsbcardStatus", "&UsbcardStatus=0"},
              "getUsbcardStatus",
              "UsbcardStatus",
              "0",
              kStoreOnly,
              "",
              0,
              "",
              "1",
              nullptr,
              nullptr,
              kCloseKeepsMode},
         }},
        {"UsbCloseJson",
         {
             {{J, "SetUsbcardStatus", R"({"UsbcardStatus":0})"},
              "GetUsbcardStatus",
              "result.UsbcardStatus",
              "0",
              kStoreOnly,
              "",
              0,
              "",
              "1",
              nullptr,
              nullptr,
              kCloseKeepsMode},
         }},
        {"Ftp",
         {
             {{J, "SetFtpStatus", R"({"FtpStatus":1})"},
              "GetFtpStatus",
              "result.FtpStatus",
              "1",
              kFtpStart},
         }},
        {"FtpForm",
         {
             {{F, "setFtpStatus", "&FtpStatus=1"}, "getFtpStatus", "FtpStatus", "1", kFtpStart},
         }},
        {"ShareAndFiles",
         {
             // Closes every service, USB mass storage too, and opens FTP: share mode 3.
             {{F, "setSDShareState", "&State=2"},
              "getSDShareState",
              "State",
              "3",
              kMissingPrograms},
             FullBlind({{F, "newFolder", "&DirName=/&FolderName=new"},
                        "checkFileExistsState&DirName=/&CheckFileName=new",
                        "State",
                        "0",
                        kStoreOnly},
                       kNoBlock),
             FullBlind({{F, "deleteFile", "&DirName=/&DeleteFileName=old"},
                        "checkFileExistsState&DirName=/&CheckFileName=old",
                        "State",
                        "1",
                        kStoreOnly},
                       kFrees),
             FullBlind({{F, "setUploadFolder", "&DirName=/up"},
                        "/tmp/sdshareUploadDir/mark",
                        "",
                        "upload folder",
                        kStoreOnly},
                       kTmpLink),
             FullBlind({{F, "downloadFile", ""},
                        "/kzr-resource/resource/webrc/www/sdcardDownload/keep",
                        "",
                        "on the card",
                        kStoreOnly},
                       kNoBlock),
         },
         kCardFiles},
    },
    {
        {F, "checkFileExistsState", "only answers whether a name exists on the card"},
        {F, "uploadSdcardFile",
         "only answers whether the chosen upload folder is still on the card; the link it takes "
         "away when not already answered 1"},
    },
    {},
};

}  // namespace walk
