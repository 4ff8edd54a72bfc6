// Child processes of the harnesses: started without a shell, watched through /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Starts a program with its standard output on out_fd (or /dev/null) and its standard error
// in the file err_path (or /dev/null); its pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int out_fd, const std::string& err_path = "");

// Reads a server's first line, "listening on HOST:PORT"; the port, or empty.
std::string read_port(int fd);

// A "Key:   N kB" field of /proc/PID/status in KiB, e.g. "VmRSS:"; -1 when unreadable.
long status_kib(pid_t pid, const char* key);

}  // namespace bench
