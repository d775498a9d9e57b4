// The file layer: open, create, read, write, seek, truncate, close, delete, rename, attributes
// and times, directory search, path helpers, name masks, name shortening, name comparison,
// 8-bit line input and output, and the command-line arguments.
//
// Names are UTF-16 at the interface unless a routine says UTF-8; they are converted to UTF-8 for
// the system. A path holds at most kMaxPathUnits units: a longer one fails with last error 206
// and errno ENAMETOOLONG, it is never cut. Handles are file descriptors, -1 when invalid; every
// descriptor is opened close-on-exec. Routines report failure by their result, none raises.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <memory>
#include <string>

#include "foundation/argblock.h"
#include "foundation/datetime.h"

namespace vorn {

constexpr int kMaxPathUnits = 4096;

// ---- The thread's last-error value ----
constexpr uint32_t kErrorFileExists = 80;      // create new found an existing file
constexpr uint32_t kErrorNoMoreFiles = 18;     // a directory search found nothing (more)
constexpr uint32_t kErrorPathTooLong = 206;    // a name longer than kMaxPathUnits
uint32_t GetLastError();
void SetLastError(uint32_t code);
// The one table from errno values to last-error values.
uint32_t ErrnoToLastError(int err);

// ---- Opening and closing ----
// Access mode: low two bits 0 read, 1 write, 2 (or 3) read and write; other bits ignored.
enum : uint32_t {
  kOpenExisting = 1,
  kTruncateExisting = 2,
  kCreateNew = 16,
  kOpenAlways = 17,
  kCreateAlways = 18,
};
constexpr uint32_t kAccessRead = 0, kAccessWrite = 1, kAccessReadWrite = 2;

int32_t ExtOpenFileEx(const char16_t* name, uint32_t access, uint32_t disposition,
                      uint32_t attributes, uint32_t reserved, bool& flag);
int32_t ExtOpenFileW(const char16_t* name, uint32_t access, uint32_t disposition,
                     uint32_t attributes);
int32_t ExtOpenFileExW(const char16_t* name, uint32_t access, uint32_t disposition,
                       uint32_t attributes);
int32_t CreateFileEx(const char16_t* name);  // create or truncate, read and write
int32_t CreateFileExW(const char16_t* name);
int32_t CreateNewFileExW(const char16_t* name);
int32_t OpenFileExW(const char16_t* name, uint32_t access);
bool CloseHandle(int32_t handle);
bool DeleteFileEx(const char16_t* name);
bool RenameFileW(const char16_t* oldname, const char16_t* newname);
bool RenameFileExW(const char16_t* oldname, const char16_t* newname);
bool MakeDirectory(const char* name);  // UTF-8
bool MakeDirectoryW(const char16_t* name);

// ---- Reading and writing ----
// Reads until count bytes or the end of the file: done < count only at the end.
bool ReadFile(int32_t handle, void* buffer, uint32_t count, uint32_t& done);
// Writes count bytes; done < count when the system stopped after a part was written.
bool WriteFile(int32_t handle, const void* buffer, uint32_t count, uint32_t& done);
int64_t LSeekFile64(int32_t handle, int64_t offset, int origin);  // 0 start, 1 current, 2 end
int32_t LSeekFile(int32_t handle, int32_t offset, int origin);    // -1 past 2 GiB
int64_t filelength64(int32_t handle);  // the position is left unchanged
bool TruncateFileEx(int32_t handle, int64_t size);

// Every 8-bit writer ends its lines with newlinestr (sysfunc_format.h).
// Writes the text (length < 0: up to its zero) and the line separator; the bytes written, or 0
// when either write failed or was short.
int32_t FWriteNullStrEx8(int32_t handle, const char* text, int32_t length);
// Formats into buf (bufsize bytes, 3 kept for the line end), appends the line end and writes the
// whole; false when the buffer has 3 bytes or fewer, or the write failed or was short.
bool WriteFmtStr8(int32_t handle, const char16_t* format, const FmtArgs* args, int32_t bufsize,
                  char* buf);
bool FWriteNullStr8(int32_t handle, const char* text, int32_t length);

// The caller-owned buffered reader: the next byte is at buffer + size - unread.
bool FillBuf(int32_t handle, uint8_t* buffer, uint32_t size, uint32_t& unread);
bool SeekNext(int32_t handle, uint8_t* buffer, uint32_t size, uint32_t& unread);
// Reads the next line (ended by CR, LF, CR LF or a zero byte) into dst, which holds size + 1
// bytes; a longer line is cut at size bytes and the rest is the next line. False at the end.
bool FReadNullStr8(int32_t handle, char* dst, uint32_t size, uint32_t& unread, uint8_t* buffer);

// ---- Attributes, existence, times and rights ----
enum : uint32_t {
  faReadOnly = 1,
  faHidden = 2,
  faSysFile = 4,
  faVolumeID = 8,
  faDirectory = 16,
  faArchive = 32,
  faSymLink = 1024,
  faAnyFile = 0x1FF | faSymLink,
};
bool _GetFileAttr(const char* name, uint32_t& attributes);  // UTF-8; links followed
bool GetFileAttrW(const char16_t* name, uint32_t& attributes);
bool GetFileAttrExW(const char16_t* name, uint32_t& attributes);
bool FileExist(const char* name, uint32_t* attributes = nullptr);  // UTF-8; 32 for a file
bool FileExistW(const char16_t* name);
bool FileExistExW(const char16_t* name, uint32_t& attributes);
bool DirExist(const char* name);  // UTF-8
bool DirExistW(const char16_t* name);
bool DirExistExW(const char16_t* name);

// UTC file time: 100-ns intervals since 1601-01-01 UTC. POSIX time: seconds since 1970.
uint32_t UTCTimeToPosixTime(int64_t utctime);
bool SetFilePosixTimes(const char* name, const int64_t* access, const int64_t* modification);
bool SetFilePosixTimesW(const char16_t* name, const int64_t* access, const int64_t* modification);
bool SetFilePosixTimesC(const char16_t* name, const int64_t* access, const int64_t* modification);
// Times in 100-ns intervals since 1970; nil pointers are not filled. name nil: fstat(fd).
bool PosixGetFileTimes(const char* name, int32_t fd, int64_t* change, int64_t* access,
                       int64_t* modification);
bool GetFilePosixTimes(const char* name, int32_t fd, int64_t* change, int64_t* access,
                       int64_t* modification);
bool PosixChmod(const char* name, uint32_t mode);
bool PosixFChmod(int32_t fd, uint32_t mode);
bool PosixChown(const char* name, uint32_t user, uint32_t group);
bool PosixFChown(int32_t fd, uint32_t user, uint32_t group);
bool PosixChmodW(const char16_t* name, uint32_t mode);
bool PosixChmodC(const char16_t* name, uint32_t mode);
bool PosixChownW(const char16_t* name, uint32_t user, uint32_t group);
bool PosixChownC(const char16_t* name, uint32_t user, uint32_t group);

void GetDate(uint16_t& year, uint16_t& month, uint16_t& day);
// The local date and time as year, month, day, hour, minute, second and hundredths (the
// milliseconds rounded down); GetDateTime fills a TDateRec from these words.
void _GetLocalDateTime(uint16_t (&words)[7]);
void GetDateTime(TDateRec& date);
// The same for a given wall-clock time (seconds and nanoseconds since 1970).
void _LocalDateTimeOf(int64_t seconds, int64_t nanoseconds, uint16_t (&words)[7]);

// ---- OEM text ----
// Decodes text of the OEM code page (oemcodetable) into UTF-16; returns the units written. Page
// 437 is built in and used while no table of it is loaded.
int _OEMToCharBufW(const char* src, char16_t* dst, int len);
// Recode an 8-bit buffer in place between the OEM page and the current page; nothing happens
// when they are the same page.
void _OEMToCharBuf(char* buf, int len);
void _CharToOEMBuf(char* buf, int len);

// ---- Directory search ----
struct TSearchRec {
  int64_t Time = 0;  // modification time, POSIX seconds
  uint64_t Size = 0;
  uint32_t Attr = 0;
  std::u16string Name;
  // Search state.
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir;
  std::string dirpath;  // UTF-8, ends with '/' unless empty
  std::u16string pattern;
  uint32_t exclude = 0;  // attributes that hide an entry
};

struct TExtFindRec {
  uint32_t attributes = 0;
  uint64_t size = 0;
  TSearchRec rec;
};

bool EXTFindFirstFile(const char16_t* mask, uint32_t filter, TExtFindRec& rec);
bool EXTFindNextFile(TExtFindRec& rec);
// As above, also copying the entry's name into name (capacity units and a terminator).
bool EXTFindFirstFileW(const char16_t* mask, uint32_t filter, TExtFindRec& rec, char16_t* name,
                       int capacity);
bool EXTFindFirstFileExW(const char16_t* mask, uint32_t filter, TExtFindRec& rec, char16_t* name,
                         int capacity);
bool EXTFindNextFileW(TExtFindRec& rec, char16_t* name, int capacity);
bool EXTFindNextFileExW(TExtFindRec& rec, char16_t* name, int capacity);
const char16_t* EXTFindGetName(const TExtFindRec& rec);
bool EXTFindClose(TExtFindRec& rec);

// ---- Paths, masks and names ----
const char* NameOfPath(const char* path);
const char16_t* NameOfPathW(const char16_t* path);
const char* ExtOfPath8(const char* path);
const char16_t* extofpathw(const char16_t* path);
// True when the extension of path is ext (given in lower case), ignoring the case of A to Z.
bool pathhasextw(const char16_t* path, const char16_t* ext);
const char16_t* _ExtOfPath(const char16_t* path);
bool PathToDirW(char16_t* path);  // the buffer holds kMaxPathUnits + 1 units
void DirFromPathW(char16_t* path);
int PathShortExtLenW(const char16_t* end, int maxlen);
int fitnameW(const char16_t* src, int length, char16_t* dst, bool keepext, int width);
bool WideStrCatSafe(char16_t* dst, const char16_t* src, int capacity);
const char16_t* _MatchNameMask(const char16_t* list, const char16_t* name);
const char16_t* _MatchNameMaskW(const char16_t* list, const char16_t* name,
                                const char16_t* table, uint32_t tablesize);
const char16_t* MatchNameMaskW(const char16_t* list, const char16_t* name);
bool _ExtInGroup(const char16_t* pattern, const char16_t* name, int patlen, int namelen);
bool _ExtInGroupW(const char16_t* pattern, const char16_t* name, int patlen, int namelen,
                  const char16_t* table, uint32_t tablesize);
int _FSCompareWStrings(const char16_t* a, const char16_t* b, int lena, uint32_t tablesize,
                       const char16_t* table, int lenb);

// ---- Home directory and arguments ----
bool GetHomeDirectory(char16_t* dst);  // dst holds kMaxPathUnits + 1 units
int GetArgCount();  // the program's name included
char* GetArgStr8(char* dst, int index, int capacity);
char16_t* GetArgStrW(char16_t* dst, int index, int capacity);
char16_t* GetArgStr(char16_t* dst, int index, int capacity);

// Converts a name to UTF-8 for the system: false (last error 206) when it is longer than
// kMaxPathUnits units, false for nil.
bool _NameToSys(const char16_t* name, std::string& out);

}  // namespace vorn
