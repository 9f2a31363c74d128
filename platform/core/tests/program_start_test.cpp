// The one start of a program (platform/program_start.h): what it starts begins with nothing blocked
// and the system's default for the signals the platform ignores, whatever its starter's thread
// blocks, by each of its ways (waited for, not waited for, found on PATH, a device program); a
// program that is not there is told; and no other start is made anywhere in the suite's sources.
#include "platform/program_start.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "platform/device_programs.h"
#include "platform/errors.h"
#include "started_programs.h"
#include "support/scratch_folder.h"
#include "wait_until.h"

namespace program_start_test {

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshScratchFolder("start");
    notes_.emplace("ORVALIS_STARTED_NOTES", (dir_ / "notes.txt").string());
  }
  void TearDown() override {
    notes_.reset();
    fs::remove_all(dir_);
  }
  std::vector<StartedNote> Notes() const { return ReadStartedNotes(dir_ / "notes.txt"); }

  fs::path dir_;
  std::optional<EnvironmentGuard> notes_;
};

// While it lives, the calling thread blocks the three requests to end, as a windowed program's
// threads do, and ignores the file-size signal, as the platform's writers do.
class StarterAsTheWindowedProgramsAre {
 public:
  StarterAsTheWindowedProgramsAre() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminationSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~StarterAsTheWindowedProgramsAre() {
    ::signal(SIGXFSZ, previous_);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t before_;
  sighandler_t previous_;
};

}  // namespace

TEST_F(ProgramStartTest, AStartedProgramBeginsWithNothingBlockedWhateverItsStarterBlocks) {
  // A folder first on PATH with the stand-in under a name of its own, as the desktop's opener is found.
  fs::create_directories(dir_ / "bin");
  fs::create_symlink(StartedStandInPath(), dir_ / "bin/orvalis-stand-in");
  const EnvironmentGuard path("PATH", (dir_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  // A device whose program file is mapped to the stand-in.
  const fs::path root = dir_ / "device";
  fs::create_directories(root / "Orvalis");
  std::ofstream(root / "Orvalis/orvalisce.exe") << "device program";
  std::ofstream(root / ".device.ini") << "[programs]\norvalisce.exe=" << StartedStandInPath() << "\n";

  const struct {
    const char* way;
    std::function<uint32_t()> start;
    std::string name;  // as the stand-in was started
  } rows[] = {
      {"waited for",
       [&] {
         pid_t pid = 0;
         const uint32_t e = StartProgram({.program = StartedStandInPath(), .arguments = {"waited for"}}, pid);
         int status = 0;
         if (e == 0) ::waitpid(pid, &status, 0);
         return e;
       },
       "started_stand_in"},
      {"not waited for", [&] { return StartProgram({.program = StartedStandInPath(), .arguments = {"not waited for"}}); }, "started_stand_in"},
      {"found on PATH",
       [&] { return StartProgram({.program = "orvalis-stand-in", .arguments = {"found on PATH"}, .searchPath = true}); },
       "orvalis-stand-in"},
      {"a device program",
       [&] { return StartDeviceProgram(root, "\\Orvalis\\orvalisce.exe", "a device program"); },
       "started_stand_in"},
  };
  size_t noted = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.way);
    {
      const StarterAsTheWindowedProgramsAre starter;
      ASSERT_EQ(r.start(), kErrSuccess);
    }
    ASSERT_TRUE(WaitUntil([&] { return Notes().size() == noted + 1; }, 10000)) << "the program noted no start";
    const StartedNote note = Notes()[noted++];
    EXPECT_EQ(note.name, r.name);
    EXPECT_EQ(note.arguments, std::vector<std::string>{r.way});
    for (int s : kTerminationSignals) EXPECT_FALSE(note.Blocks(s)) << strsignal(s);
    EXPECT_EQ(note.blocked, 0u);
    EXPECT_FALSE(note.Ignores(SIGXFSZ));
  }
}

TEST_F(ProgramStartTest, AProgramThatIsNotThereIsTold) {
  const EnvironmentGuard path("PATH", dir_.string());
  pid_t pid = 0;
  EXPECT_EQ(StartProgram({.program = (dir_ / "missing").string()}, pid), kErrFileNotFound);
  EXPECT_EQ(StartProgram({.program = "orvalis-missing", .searchPath = true}, pid), kErrFileNotFound);
  EXPECT_EQ(StartProgram({.program = (dir_ / "missing").string()}), kErrFileNotFound);
}

namespace {

// The source `text` with its comments, string literals and character literals blanked out, lines
// kept, so that only code is looked at (a digit separator, as in 10'000, is code).
std::string CodeOf(const std::string& text) {
  std::string code = text;
  enum { Code, Line, Block, String, Char } state = Code;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case Code:
        if (c == '/' && next == '/') {
          state = Line;
        } else if (c == '/' && next == '*') {
          state = Block;
          code[i] = code[i + 1] = ' ';
          ++i;
          continue;
        } else if (c == '"') {
          state = String;
        } else if (c == '\'') {
          size_t start = i;
          while (start > 0 && (std::isalnum(uint8_t(text[start - 1])) || text[start - 1] == '_' || text[start - 1] == '\''))
            --start;
          if (start < i && std::isdigit(uint8_t(text[start]))) continue;  // a digit separator
          state = Char;
        }
        if (state != Code) code[i] = ' ';
        continue;
      case Line:
        if (c == '\n') state = Code;
        break;
      case Block:
        if (c == '*' && next == '/') {
          state = Code;
          code[i] = code[i + 1] = ' ';
          ++i;
          continue;
        }
        break;
      case String:
      case Char:
        if (c == '\\') {
          code[i] = ' ';
          if (i + 1 < code.size() && text[i + 1] != '\n') code[++i] = ' ';
          continue;
        }
        if ((state == String && c == '"') || (state == Char && c == '\'')) state = Code;
        break;
    }
    if (c != '\n') code[i] = ' ';
  }
  return code;
}

}  // namespace

TEST(ProgramStartCodeOf, KeepsCodeAndBlanksCommentsAndLiterals) {
  const std::string text =
      "a(1'000); // fork()\n"
      "/* system(\"x\") */ b(u'\\'', \"popen(\\\"\")\n"
      "c();\n";
  const std::string code = CodeOf(text);
  EXPECT_EQ(code.size(), text.size());
  EXPECT_NE(code.find("a(1'000);"), std::string::npos) << code;
  EXPECT_EQ(code.find("fork"), std::string::npos) << code;
  EXPECT_EQ(code.find("system"), std::string::npos) << code;
  EXPECT_EQ(code.find("popen"), std::string::npos) << code;
  EXPECT_NE(code.find(" b(u"), std::string::npos) << code;
  EXPECT_NE(code.find("\nc();\n"), std::string::npos) << code;
}

// Every start of a program by the suite's programs goes through the one start, which gives what it
// starts an unblocked mask: a call that makes a process or runs a program (the system's, Qt's
// process class, the desktop services that open a file or a link with another program) anywhere
// else in the sources, tests and their helpers aside, fails here, named with its file and line.
TEST(ProgramStartSources, NoProgramOfTheSuiteStartsAnotherButThroughTheOneStart) {
  const fs::path source = ORVALIS_SOURCE_DIR;
  const fs::path theOneStart = source / "platform/core/src/program_start.cpp";
  ASSERT_TRUE(fs::exists(theOneStart));
  const std::regex start(
      R"(\b(fork|vfork|clone|clone3|execl|execlp|execle|execv|execvp|execvpe|execve|execveat|fexecve|posix_spawn|)"
      R"(posix_spawnp|system|popen|g_spawn_\w+|g_app_info_launch\w*)\s*\(|\bQProcess\b|\bQDesktopServices\b)");
  std::vector<std::string> found;
  size_t looked = 0;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      // Build folders, hidden folders, and the tests with their helpers, which start programs of
      // their own to look at the suite.
      if (name.rfind("build", 0) == 0 || name.rfind('.', 0) == 0 || name == "tests") it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".cc" && ext != ".hpp") continue;
    ++looked;
    if (it->path() == theOneStart) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string code = CodeOf(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // The pattern is looked for only on lines with one of the words it begins with.
    const char* words[] = {"fork", "clone", "exec", "spawn", "system", "popen", "QProcess", "QDesktopServices", "g_app"};
    std::istringstream lines(code);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      std::smatch m;
      if (std::any_of(std::begin(words), std::end(words), [&](const char* w) { return line.find(w) != std::string::npos; }) &&
          std::regex_search(line, m, start))
        found.push_back(fs::relative(it->path(), source).string() + ":" + std::to_string(number) + ": " + m.str());
    }
  }
  EXPECT_GT(looked, 100u) << "the sources were not found under " << source;
  std::string list;
  for (const std::string& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "programs started other than through platform::StartProgram:" << list;
}

}  // namespace program_start_test
