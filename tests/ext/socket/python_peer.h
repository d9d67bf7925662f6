// A python3 program running beside the test as the other end of its
// sockets: it starts at once, the test reads its output line by line (a
// port it listens on, what it received) and finally waits for it to end.
// Each peer is killed by its own alarm after 60 seconds, so a test that
// fails to answer it cannot hang.
#ifndef KESTRIN_TESTS_EXT_SOCKET_PYTHON_PEER_H
#define KESTRIN_TESTS_EXT_SOCKET_PYTHON_PEER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"

namespace socket_test {

class PythonPeer {
  public:
    // program reads its arguments from sys.argv[1:]; the descriptors in
    // pass_fds stay open in it under the same numbers.
    explicit PythonPeer(const std::string &program, const std::vector<std::string> &args = {},
                        const std::vector<int> &pass_fds = {}) {
        script_ = kxt::temp_path("peer_" + std::to_string(serial_++) + ".py");
        std::ofstream(script_) << "import signal\nsignal.alarm(60)\n" << program;
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            for (int fd : pass_fds) fcntl(fd, F_SETFD, 0);
            std::vector<std::string> argv_text{oracle::kPython3, script_};
            argv_text.insert(argv_text.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(oracle::kPython3, argv.data());
            _exit(127);
        }
        close(out[1]);
        output_ = fdopen(out[0], "r");
    }
    PythonPeer(const PythonPeer &) = delete;
    PythonPeer &operator=(const PythonPeer &) = delete;
    ~PythonPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) fclose(output_);
        std::remove(script_.c_str());
    }

    // The next line the program printed (flushed), without its newline;
    // "" at the end of its output.
    std::string line() {
        std::string text;
        for (int c; output_ && (c = std::fgetc(output_)) != EOF && c != '\n';) text.push_back((char)c);
        return text;
    }
    int port() { return std::stoi(line()); }

    // The rest of the output once the program ended; its exit status in status().
    std::string finish() {
        std::string text;
        for (int c; output_ && (c = std::fgetc(output_)) != EOF;) text.push_back((char)c);
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return text;
    }
    int status() const { return status_; }

  private:
    static inline int serial_ = 0;
    std::string script_;
    pid_t pid_ = -1;
    FILE *output_ = nullptr;
    int status_ = -1;
};

}  // namespace socket_test

#endif
