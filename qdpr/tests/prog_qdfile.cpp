// Child process of the file-layer tests: holds files and locks, makes temporary files and
// reports which descriptors it inherited, driven through its standard input and output.
//   lock <path> <offset> <length> <shared>   lock a range, print "locked", hold it until EOF
//   trylock <path> <offset> <length> <shared> print the status of one lock attempt
//   hold <path>                              open for reading, print "open", wait for a line,
//                                            then print what the file holds
//   temp <directory> <prefix> <count>        wait for a line, make count unique empty files,
//                                            print their names
//   fds <fd>...                              exit with the number of those descriptors open
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "qd_file.h"
#include "qd_filelock.h"
#include "qd_fileutil.h"

namespace {

void WaitForLine() {
  char c;
  while (read(0, &c, 1) == 1 && c != '\n') {
  }
}

void WaitForEof() {
  char c;
  while (read(0, &c, 1) == 1) {
  }
}

int Lock(const char* path, const char* offset, const char* length, const char* shared, bool hold) {
  QD_FILE* file = nullptr;
  QD_STATUS status = QD_FileOpen(&file, path, 0x66, nullptr);
  if (status == 0) {
    status = QD_FileLockEx(&file, strtoll(offset, nullptr, 10), strtoll(length, nullptr, 10),
                           atoi(shared) != 0 ? QD_LOCK_SHARED : 0);
  }
  if (hold) {
    if (status == 0) {
      printf("locked\n");
    } else {
      printf("error %d\n", status);
    }
    fflush(stdout);
    WaitForEof();
  } else {
    printf("%d\n", status);
    fflush(stdout);
  }
  if (file != nullptr) QD_FileClose(&file);
  return status == 0 ? 0 : 1;
}

int Hold(const char* path) {
  QD_FILE* file = nullptr;
  QD_STATUS status = QD_FileOpen(&file, path, 0x62, nullptr);
  if (status != 0) {
    printf("error %d\n", status);
    return 1;
  }
  printf("open\n");
  fflush(stdout);
  WaitForLine();
  char buffer[256];
  uint32_t count = 0;
  status = QD_FileRead(&file, &count, buffer, sizeof buffer - 1);
  buffer[status == 0 ? count : 0] = '\0';
  printf("%s\n", buffer);
  fflush(stdout);
  QD_FileClose(&file);
  return status == 0 ? 0 : 1;
}

int Temp(const char* directory, const char* prefix, int count) {
  WaitForLine();
  for (int i = 0; i < count; ++i) {
    char path[4096];
    QD_STATUS status = QD_PathMakeTempName(path, sizeof path, directory, nullptr, prefix);
    if (status != 0) {
      printf("error %d\n", status);
      return 1;
    }
    printf("%s\n", path);
  }
  fflush(stdout);
  return 0;
}

int Fds(int argc, char** argv) {
  int open = 0;
  for (int i = 2; i < argc; ++i) {
    if (fcntl(atoi(argv[i]), F_GETFD) != -1) ++open;
  }
  return open;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string command = argv[1];
  if (command == "lock" && argc == 6) return Lock(argv[2], argv[3], argv[4], argv[5], true);
  if (command == "trylock" && argc == 6) return Lock(argv[2], argv[3], argv[4], argv[5], false);
  if (command == "hold" && argc == 3) return Hold(argv[2]);
  if (command == "temp" && argc == 5) return Temp(argv[2], argv[3], atoi(argv[4]));
  if (command == "fds") return Fds(argc, argv);
  return 100;
}
