// The target files of a download, made at their full size before any connection starts, so each
// chunk can be written at its offset.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "filelog.h"
#include "multidownloader.h"
#include "mytimer.h"

// Walks the session's files by index and asks the session which of them still need creating. For
// each of those it builds the path, makes the directory, opens the file and sets its length. The
// first failure ends the walk with that status, and files made before it stay on disk. When no
// file needs creating the result is eOS_Ok.
tFWXStatus MultiDownloader::create_target_file() {
  SmartPointer<Session> s = session();
  std::string path;
  for (unsigned i = 0; i < s->GetFileNb(); ++i) {
    std::cout << "========== file_idx=" << i << std::endl;
    bool need_create = false;
    SmartPointer<SessionFile> file = s->get_session_file_to_create(i, &need_create);
    if (!need_create || !file) continue;
    const std::string& repository = file->get_repository();
    if (!make_target_file_path(repository, file->get_file_name(), &path)) {
      Error("MultiDownloader::create_target_file: refused file name '" + file->get_file_name() +
            "'.");
      return eOS_FileNameTooLongError;
    }
    tFWXStatus status = smart_create_dir(repository);
    if (status != eOS_Ok) {
      std::string line = "MultiDownloader::create_target_file: Failed to create directory '" +
                         repository + "' due to error " + std::to_string(errno) + ".";
      status > eOS_FatalError ? Fatal(line) : Error(line);
      return status;
    }
    // Mode "wb+" creates the file or empties one already there, so the resize below starts from
    // length 0.
    FILE* f = fopen(path.c_str(), "wb+");
    if (!f) {
      Debug("MultiDownloader::create_target_file: create file " + path + " fail!");
      status = errno_to_fwxstatus();
      FileBuffer::LogErrorFromErrno(true, path, "Failed to create file", _filelog);
      return status;
    }
    tUInt64 before = Timer::get_absolute_time();
    // Extending an empty file this way writes no data; the added bytes read as zeros until chunks
    // are stored over them.
    int result = truncate(path.c_str(), file->get_file_size());
    // Kept at once, because the clock, stream and log calls that follow may change errno.
    int err = errno;
    tUInt64 elapsed_ms = (Timer::get_absolute_time() - before) / 1000;
    std::cout << "\n++++++++++truncate file res1=" << result << ", use time =" << elapsed_ms
              << " ms\n";
    Debug("+++++++MultiDownloader::create_target_file:" + path + " write space res1= " +
          std::to_string(result) + ", use time =" + std::to_string(elapsed_ms) + " ms.");
    if (result != 0) {
      Debug("MultiDownloader::create_target_file: write space fail,  res1= " +
            std::to_string(result) + "errno=" + std::to_string(err));
      fclose(f);
      // The conversion takes no argument and reads errno, which fclose may have changed. It is set
      // again afterwards for LogErrorFromErrno, which needs the same value.
      errno = err;
      status = errno_to_fwxstatus();
      errno = err;
      FileBuffer::LogErrorFromErrno(true, path, "Failed to write ", _filelog);
      return status;
    }
    fclose(f);
  }
  Debug("MultiDownloader::create_target_file: create file :" + path + " ok!");
  return eOS_Ok;
}
