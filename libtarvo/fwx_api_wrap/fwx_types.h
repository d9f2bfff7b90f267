// Types that cross the library's exported interface: integer aliases, status codes, enumerations
// and the fixed-layout records shared with the host.
#ifndef LIBTARVO_FWX_TYPES_H
#define LIBTARVO_FWX_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t tByte;
typedef uint8_t tUInt8;
typedef uint16_t tUInt16;
typedef uint32_t tUInt32;
typedef uint64_t tUInt64;
// An int, so it differs in size from the one-byte bool on common platforms; the two are not
// interchangeable in shared records.
typedef int tBool;

// Status of every library operation; 999 is success, a request has ended at 999 or above.
typedef enum tFWXStatus {
  // Also the starting value of the waiting code before its first reading; being below 999, it
  // counts as not ended.
  eOS_Unknown = 0,
  eOS_Initialized = 1,
  eOS_Starting = 10,
  eOS_StartingAuth = 15,
  eOS_Connecting = 20,
  eOS_ConnectingAuth = 25,
  eOS_Connected = 30,
  eOS_ConnectedAuth = 35,
  eOS_Sending = 40,
  eOS_SentNothing = 41,
  eOS_SendingAuth = 45,
  eOS_Decoding = 46,
  eOS_Skipping = 47,
  eOS_ReceivedNothing = 48,
  eOS_SslReadWouldBlock = 49,
  eOS_Waiting = 50,
  eOS_WaitingAuth = 55,
  eOS_InstanciatingSession = 60,
  eOS_Idle = 70,
  eOS_Paused = 80,
  eOS_TemporaryPaused = 85,
  eOS_Downloading = 90,
  eOS_Processing = 95,
  eOS_Authorized = 99,
  // Despite its name this is below 999, so a poll loop treats it as progress and goes on waiting.
  // The same holds for the values from 101 to 105.
  eOS_Completed = 100,
  eOS_MessageInQueue = 101,
  eOS_MessageSent = 102,
  eOS_No = 103,
  eOS_ResetDone = 105,
  // The dividing line for polling: a loop stops at this value or above, then compares for equality
  // to tell success from failure. A new progress code must stay below it and a new error code
  // above it.
  eOS_Ok = 999,
  eOS_Error = 1000,
  eOS_TimeOutError = 1001,
  eOS_FailedError = 1002,
  eOS_BadUsageError = 1003,
  eOS_ConnectionFailedError = 1004,
  eOS_UpgradeRequiredError = 1005,
  eOS_NoSoftwareError = 1006,
  eOS_BadNetworkQualityError = 1007,
  eOS_ServersBusyError = 1008,
  eOS_InternalError = 1009,
  eOS_ConfigFileError = 1010,
  eOS_UnknownInitError = 1011,
  eOS_OngoingRequestError = 1012,
  eOS_FileNotFoundError = 1013,
  eOS_ThreadNotReadyError = 1014,
  eOS_NoServerAvailableError = 1015,
  eOS_MaxRepetitionError = 1016,
  eOS_PeerDisconnectedError = 1017,
  eOS_BadChecksumError = 1018,
  eOS_CorruptedFileError = 1019,
  eOS_SendingQueueFullError = 1020,
  eOS_FunctionParameterError = 1021,
  eOS_IncompleteMessageError = 1022,
  eOS_UnrecognizedFieldCodeError = 1023,
  eOS_FieldNotFoundError = 1024,
  eOS_FieldTooBigError = 1025,
  eOS_InvalidSequenceIndexError = 1026,
  eOS_MalformedStartTagError = 1027,
  eOS_MalformedSendingTagError = 1028,
  eOS_InvalidFieldSizeError = 1029,
  eOS_InsufficientBufferError = 1030,
  eOS_InQueue_Full_Error = 1031,
  eOS_OutQueueFullError = 1032,
  eOS_PayloadTooBigError = 1033,
  eOS_MessageTooBigError = 1034,
  eOS_NetworkError = 1035,
  eOS_BadHeaderError = 1036,
  eOS_BadTailError = 1037,
  eOS_MessageError = 1038,
  eOS_NotAuthorizedError = 1039,
  eOS_CallbackError = 1040,
  eOS_NoSuchSessionError = 1041,
  eOS_ClientNotRegisteredError = 1042,
  eOS_ParameterFormatError = 1043,
  eOS_MiddlewareError = 1044,
  eOS_FatalAvoidedError = 1045,
  eOS_SslInitError = 1046,
  eOS_FatalError = 10000,
  eOS_DirectoryAuthorizationError = 10001,
  eOS_OutOfMemoryError = 10002,
  eOS_FileSystemFullError = 10003,
  eOS_FileNameTooLongError = 10004,
  eOS_ReadOnlyFileSystemError = 10005,
  eOS_MaxFileSystemLimitError = 10006,
  eOS_HardDiskLowLevelError = 10007,
  eOS_OtherFileSystemError = 10008,
  eOS_DirectoryNotFoundError = 10009,
  eOS_KeyNotFoundError = 10010,
  eOS_KeyChangedError = 10011,
  eOS_ApplicationLogicError = 10012,
  eOS_BadMessageIndexError = 10013,
  eOS_ProtocolError = 10014,
  eOS_ChallengeError = 10015,
  eOS_AbnormalNoSoftwareError = 10016,
  eOS_DescriptionTooBigError = 10017,
  eOS_ClientToolKeyError = 10018,
  eOS_NoSessionManagerError = 10020,
  eOS_DownloadUnreachableError = 10022,
  eOS_ServerNoSoftware = 12000,
  eOS_ServerBadRequest = 12001,
  eOS_ServerNotRegistered = 12002,
  eOS_ServerTimeOut = 12003,
  eOS_ServerInternalError = 12004,
  eOS_ServerMiddlewareError = 12005,
} tFWXStatus;

// These four are aliases of one integer type, not distinct types, so the compiler does not notice
// when one is passed in place of another.
typedef tUInt32 tFWXClientType;
typedef tUInt32 tFWXUpgradeMode;
typedef tUInt32 tFWXOperation;
typedef tUInt32 tPEXASpecialOpType;

// HTTP and HTTPS use ports 80 and 443; any other value is plain HTTP on the configured ports.
typedef enum tProtoclType { eHTTP = 0, eHTTPS = 1, eHTTPConfiguredPorts = 2 } tProtoclType;

// Signature of the host's callbacks: 0 for success.
typedef int (*fwx_callback)(tUInt8* out, tUInt32* out_len, tUInt32 out_size, const tUInt8* in,
                            tUInt32 in_len);
enum { FWX_CALLBACK_COUNT = 41 };
// An array type: passed to a function it decays to a pointer to its first entry and loses the 41,
// which is why fwx_init takes the count separately.
typedef fwx_callback fwx_callback_table[FWX_CALLBACK_COUNT];

// Key and value lists end at the first pair with a null member.
typedef struct fwx_options {
  const char* key;
  const char* value;
} fwx_options;

typedef struct fwx_report_info {
  const char* name;
  const char* value;
} fwx_report_info, tFWXReport_info;

typedef struct fwx_device_info {
  // Fixed arrays keep the text inside the record. Each of the four holds 30 characters plus the
  // zero; readers should bound the length by the array size, as the synchronous client does.
  char device_id[31];
  char model[31];
  char com_ref[31];
  char version[31];
  tFWXUpgradeMode upgrade_mode;
  tUInt8 test_device;
  tFWXClientType client_type;
  // A pointer to the first pair of a list, not to a single record; the list has no stored length.
  fwx_report_info* report_info;
} fwx_device_info, tFWXDeviceInfo;

typedef struct fwx_file {
  tUInt32 file_id;
  char filename[52];
  tUInt32 size;
  // Follows from the size and FWX_CHUNK_SIZE: a file of 1000000 bytes takes 4 chunks, three of
  // 307200 and a last one of 78400.
  tUInt32 nb_chunk;
  char version[31];
  char checksum[42];
  char download_url[203];
} fwx_file;

typedef struct file_set_info {
  // The number of entries behind file_list. It means nothing when that pointer is null, so loops
  // have to test both.
  tUInt32 file_nb;
  char description[65538];
  char to_version[31];
  tUInt32 type;
  char from_version[31];
  char svn[31];
  char date[16];
  char time[16];
  char timezone[16];
  char publisher[31];
  char update_desc[31];
  char encoding_error[31];
  char fake_sw_version[31];
  // The entries live outside this record, so copying the structure copies the pointer and both
  // copies then refer to the same files.
  fwx_file* file_list;
  tUInt8* file_mask;
  tUInt32 reserved;
  tUInt32 fw_id;
} file_set_info;

typedef struct session_info {
  char session_name[136];
  // May be null, in which case the synchronous client prints empty device texts. Like
  // file_set_info it is a plain pointer, so a copied session shares what it points to.
  fwx_device_info* device_info;
  file_set_info* file_set_info;
} session_info, tFWXSessionInfo;

enum { FWX_SPECIAL_OP_MAX_DATA = 1024 };

typedef struct pexa_special_op {
  tPEXASpecialOpType type;
  // The size as reported, which the reader must limit to FWX_SPECIAL_OP_MAX_DATA before using it
  // on data.
  tUInt32 size;
  // One byte more than the maximum, which leaves room for a zero after a full 1024 bytes.
  tUInt8 data[FWX_SPECIAL_OP_MAX_DATA + 1];
} pexa_special_op;

// Size of a download chunk; the last chunk of a file holds the remainder.
enum { FWX_CHUNK_SIZE = 307200 };

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Host and library may be built separately, so a changed size would shift fields between them;
// these checks stop the build instead. An enumeration's size is left to the compiler, hence the
// test for 4 bytes.
static_assert(sizeof(tFWXStatus) == 4);
// The members add up without padding: 4 + 52 + 4 + 4 + 31 + 42 + 203 = 340, which is a multiple of
// 4.
static_assert(sizeof(fwx_file) == 340);
static_assert(sizeof(((file_set_info*)nullptr)->description) == 65538);
static_assert(sizeof(((fwx_device_info*)nullptr)->device_id) == 31);
// The members take 1033 bytes, and 3 more round the record up to 1036 for the alignment of its
// 32-bit fields.
static_assert(sizeof(pexa_special_op) == 4 + 4 + 1025 + 3 /* padding */);
#endif

#endif  // LIBTARVO_FWX_TYPES_H
