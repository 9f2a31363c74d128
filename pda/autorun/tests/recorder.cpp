// Stands for the handheld program in the installer's tests: leaves a note in the device root with
// its command line, written whole in one step so a reader never sees half of it.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* root = std::getenv("ORVALIS_DEVICE_ROOT");
  if (root == nullptr) return 1;
  std::string text = "started";
  for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
  text += "\n";
  const std::string note = std::string(root) + "/started.txt";
  const std::string temporary = note + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) return 1;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return std::rename(temporary.c_str(), note.c_str()) == 0 ? 0 : 1;
}
