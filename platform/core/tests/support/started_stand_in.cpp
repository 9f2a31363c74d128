// Started by tests in place of a program that the suite starts (the desktop's viewer of the help
// file, the device's clock, a device program): appends one line to the file that
// ORVALIS_STARTED_NOTES names, with the name it was started by, the signals it started with blocked
// and those it started ignoring, as the system shows them, and its arguments, then ends. See
// started_programs.h.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* notes = std::getenv("ORVALIS_STARTED_NOTES");
  if (notes == nullptr) return 2;
  std::string blocked = "?", ignored = "?";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(line.find_first_not_of(" \t", 7));
  }
  std::string name = argv[0];
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::string note = name + "\t" + blocked + "\t" + ignored;
  for (int i = 1; i < argc; ++i) note += std::string("\t") + argv[i];
  note += "\n";
  // One write of the whole line, so that the notes of starts at once never mix.
  const int fd = ::open(notes, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  const bool written = ::write(fd, note.data(), note.size()) == ssize_t(note.size());
  ::close(fd);
  return written ? 0 : 4;
}
