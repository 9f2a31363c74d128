// The signals of a process, or of one of its threads, as the kernel shows them in /proc: which are
// blocked, which wait. Tests of who takes a request to end, and when, read them.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

// A signal set of /proc/<pid>/status ("SigBlk", "ShdPnd" for the process's pending ones) or, with a
// thread, of /proc/<pid>/task/<tid>/status; nullopt when the process or thread is gone.
std::optional<bool> SignalIn(pid_t pid, std::string_view field, int signal, std::optional<pid_t> thread = {});
// The process's threads, its first one included; empty when it is gone.
std::vector<pid_t> ThreadsOf(pid_t pid);
