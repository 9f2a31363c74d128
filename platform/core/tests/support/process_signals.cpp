/*
 * Reads signal masks and thread ids from the text files and folders under /proc, giving an empty
 * result when they cannot be opened.
 */
#include "process_signals.h"

#include <filesystem>
#include <fstream>
#include <string>

std::optional<bool> SignalIn(pid_t pid, std::string_view field, int signal, std::optional<pid_t> thread) {
  std::string path = "/proc/" + std::to_string(pid);
  if (thread) path += "/task/" + std::to_string(*thread);
  std::ifstream status(path + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    // The mask is hexadecimal with signal 1 in the lowest bit: for signal 15, 4000 shifted right
    // by 14 leaves 1, so it is in the set.
    return (std::stoull(line.substr(prefix.size()), nullptr, 16) >> (signal - 1) & 1u) != 0;
  }
  return std::nullopt;
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec))
    threads.push_back(pid_t(std::stol(it->path().filename().string())));
  return threads;
}
