// A program run in its own tmux server on an 80x24 pane with TERM=xterm:
// keys typed with send-keys, the screen read with capture-pane (text and
// SGR attributes, then the cursor position).  The programs write their
// results to a log file, whose lines the driver waits for.
#ifndef KESTRIN_TESTS_EXT_CURSES_TMUX_PANE_H
#define KESTRIN_TESTS_EXT_CURSES_TMUX_PANE_H

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "concat.h"
#include "kx_test.h"

class TmuxPane {
public:
    // command is run by the shell; log is the file it writes its results to.
    TmuxPane(const std::string &command, const std::string &log) : log_(log) {
        static int count = 0;
        socket_ = kxt::temp_path("tmux-" + std::to_string(++count));
        std::remove(log_.c_str());
        tmux("new-session -d -x 80 -y 24 -e TERM=xterm -e LC_ALL=C.UTF-8 '" + command + "; sleep 600'");
    }
    ~TmuxPane() {
        tmux("kill-server");
        std::remove(socket_.c_str());
        std::remove(log_.c_str());
    }
    TmuxPane(const TmuxPane &) = delete;
    TmuxPane &operator=(const TmuxPane &) = delete;

    int tmux(const std::string &args) const {
        return std::system(("tmux -f /dev/null -S " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }
    void keys(const std::string &args) const { tmux("send-keys " + args); }

    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until the log holds a line equal to line; false after a minute
    // (the sanitizer builds start slowly).
    bool wait_for(const std::string &line) const {
        for (int i = 0; i < 600; i++) {
            if (kxt::concat({"\n", log()}).find("\n" + line + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The screen once tmux has drawn all the program wrote: two equal
    // captures in a row.
    std::string screen() const {
        std::string last = capture();
        for (int i = 0; i < 50; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string now = capture();
            if (now == last) return now;
            last = now;
        }
        return last;
    }

private:
    std::string output(const std::string &args) const {
        std::string out;
        if (FILE *p = popen(("tmux -f /dev/null -S " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
            for (int c; (c = std::fgetc(p)) != EOF;) out.push_back(static_cast<char>(c));
            pclose(p);
        }
        return out;
    }
    std::string capture() const {
        return output("capture-pane -p -e") + output("display-message -p 'cursor #{cursor_y} #{cursor_x}'");
    }

    std::string socket_, log_;
};

#endif
