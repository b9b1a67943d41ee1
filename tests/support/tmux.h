// A real terminal for the tests: a tmux server of its own (its socket in a
// folder of its own below the temporary folder), one session of a given size
// running a shell script, keys sent as a person presses them (send-keys),
// the screen read back as text or with its colours (capture-pane), and waits
// for what the screen or the files show, with a generous limit to give up.
//
// A fixture derives from it (as well as from ::testing::Test), or a test
// makes one. The target defines QVX_TMUX, the tmux program to run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/shell.h"

namespace qvxtest {

// True where the tmux of QVX_TMUX can be run.
inline bool HaveTmux() { return access(QVX_TMUX, X_OK) == 0; }

// A line of the screen one byte per cell: each character outside ASCII
// (frames and shades arrive as UTF-8) becomes `other`.
inline std::string Cells(const std::string& line, char other = '#') {
  std::string cells;
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      cells += c;
    } else if ((u & 0xC0) != 0x80) {
      cells += other;
    }
  }
  return cells;
}

// A cell of a screen captured with its colours (capture-pane -e): the
// colours as xterm-256 colour numbers (-1: the terminal's default), and
// reverse video and underline.
struct Look {
  int fg = -1;
  int bg = -1;
  bool reverse = false;
  bool underline = false;
};

// The cells of each row of `screen` (captured with capture-pane -e), as
// many rows as it has lines, or at least `rows`, each at least `cols` cells.
inline std::vector<std::vector<Look>> LooksOf(const std::string& screen, size_t rows = 0, size_t cols = 0) {
  std::vector<std::vector<Look>> out(1);
  Look now;
  for (size_t i = 0; i < screen.size();) {
    const auto ch = static_cast<unsigned char>(screen[i]);
    if (ch == 0x1B && i + 1 < screen.size() && screen[i + 1] == '[') {
      const size_t end = screen.find('m', i + 2);
      if (end == std::string::npos) break;
      std::vector<int> params;
      std::string num;
      for (size_t j = i + 2; j <= end; j++) {
        if (screen[j] == ';' || screen[j] == ':' || j == end) {
          params.push_back(num.empty() ? 0 : std::atoi(num.c_str()));
          num.clear();
        } else {
          num += screen[j];
        }
      }
      for (size_t k = 0; k < params.size(); k++) {
        const int p = params[k];
        if (p == 0) {
          now = Look();
        } else if (p == 7 || p == 27) {
          now.reverse = p == 7;
        } else if (p == 4 || p == 24) {
          now.underline = p == 4;
        } else if (p >= 30 && p <= 37) {
          now.fg = p - 30;
        } else if (p >= 90 && p <= 97) {
          now.fg = p - 90 + 8;
        } else if (p >= 40 && p <= 47) {
          now.bg = p - 40;
        } else if (p >= 100 && p <= 107) {
          now.bg = p - 100 + 8;
        } else if (p == 39) {
          now.fg = -1;
        } else if (p == 49) {
          now.bg = -1;
        } else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
          (p == 38 ? now.fg : now.bg) = params[k + 2];
          k += 2;
        }
      }
      i = end + 1;
    } else if (ch == '\n') {
      out.emplace_back();
      i++;
    } else {
      out.back().push_back(now);
      i++;
      while (i < screen.size() && (static_cast<unsigned char>(screen[i]) & 0xC0) == 0x80) i++;  // UTF-8
    }
  }
  if (out.size() < rows) out.resize(rows);
  for (auto& row : out) {
    if (row.size() < cols) row.resize(cols);
  }
  return out;
}

class Tmux {
 public:
  // How long a wait goes on before it gives up: a failure, never the
  // normal end of a wait.
  static constexpr std::chrono::seconds kGiveUp{20};

  Tmux() {
    // A socket's path has room for about 100 bytes.
    std::filesystem::path temp = std::filesystem::temp_directory_path();
    if (temp.string().size() > 60) temp = "/tmp";
    std::string tmpl = (temp / "qvxtmux-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) folder_ = tmpl;
  }
  ~Tmux() {
    Kill();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs the tmux command `args` (shell words) on this server; its standard
  // output, and in `status` its exit status.
  std::string Run(const std::string& args, int* status = nullptr) {
    return Shell("LC_ALL=C.UTF-8 " + Quote(QVX_TMUX) + " -u -S " + Quote(Socket()) + " -f /dev/null " + args +
                     " </dev/null 2>/dev/null",
                 status);
  }

  // Starts `script` (sh) in the session of a new server (the one before, if
  // any, is ended: a server told to go away may still answer on its socket
  // for a moment, so each has a socket of its own). The window has `cols` x
  // `rows` cells; the script's environment has LC_ALL=C.UTF-8 and TERM=`term`
  // (when empty, the TERM tmux gives). True when tmux started it.
  bool Start(const std::string& script, int rows = 25, const std::string& term = "", int cols = 80) {
    Kill();
    if (folder_.empty()) return false;
    ++servers_;
    rows_ = rows;
    const std::string file = folder_ + "/run" + std::to_string(servers_) + ".sh";
    std::ofstream(file) << script << "\n";
    const std::string env = "env LC_ALL=C.UTF-8" + (term.empty() ? "" : " TERM=" + term);
    int status = -1;
    Run("new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
            Quote(env + " sh " + Quote(file)),
        &status);
    started_ = true;
    return status == 0;
  }
  // Ends the server and all in it.
  void Kill() {
    if (started_) Run("kill-server");
    started_ = false;
  }
  // The session is still there (its program has not ended).
  bool Alive() {
    int status = -1;
    Run("has-session -t t", &status);
    return status == 0;
  }
  void SetOption(const std::string& option, const std::string& value) {
    Run("set-option -t t " + option + " " + Quote(value));
  }

  // Keys by their tmux names, separated by spaces ("F10", "C-z", "Left Enter").
  void Keys(const std::string& keys) { Run("send-keys -t t " + keys); }
  // `text` typed as it is.
  void Type(const std::string& text) { Run("send-keys -t t -l " + Quote(text)); }

  // The screen's text, a line each row; with `colours` with the escape
  // sequences of the colours and attributes (capture-pane -e).
  std::string Screen(bool colours = false) { return Run(std::string("capture-pane -p -t t") + (colours ? " -e" : "")); }
  // The screen's rows (as many as the window has).
  std::vector<std::string> Lines(bool colours = false) {
    std::vector<std::string> lines;
    const std::string s = Screen(colours);
    for (size_t at = 0; at < s.size();) {
      size_t end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      lines.push_back(s.substr(at, end - at));
      at = end + 1;
    }
    lines.resize(static_cast<size_t>(rows_));
    return lines;
  }
  // Row `y` of the screen ("" past the last).
  std::string Line(int y, bool colours = false) {
    const std::vector<std::string> lines = Lines(colours);
    return y >= 0 && static_cast<size_t>(y) < lines.size() ? lines[static_cast<size_t>(y)] : std::string();
  }
  // A tmux format of the pane ("#{alternate_on}"), without the newline.
  std::string Format(const std::string& format) {
    std::string s = Run("display-message -p -t t " + Quote(format));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // The process id of the pane's shell (the program, where the script execs it).
  int PanePid() { return std::atoi(Format("#{pane_pid}").c_str()); }

  // Waits until `ok` holds; false when it has not after kGiveUp.
  static bool Until(const std::function<bool()>& ok) {
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    while (!ok()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Waits until `ok` holds for the screen (with its colours if `colours`).
  bool WaitFor(const std::function<bool(const std::string&)>& ok, bool colours = false) {
    return Until([&] { return ok(Screen(colours)); });
  }
  // Waits until `ok` holds for the screen's rows.
  bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& ok) {
    return Until([&] { return ok(Lines()); });
  }
  bool WaitForText(const std::string& text, bool colours = false) {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, colours);
  }
  bool WaitGone(const std::string& text) {
    return WaitFor([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }
  // Waits until row `y` shows `text` from column `x` on (cells as Cells()
  // gives them: "#" stands for a character outside ASCII).
  bool WaitAt(int y, int x, const std::string& text) {
    return Until([&] {
      const std::string cells = Cells(Line(y));
      return cells.size() >= x + text.size() && cells.compare(static_cast<size_t>(x), text.size(), text) == 0;
    });
  }
  // The exit status a script prints after its program as `marker` and the
  // number ("echo EXIT=$?"), once it is on the screen; -1 when it does not come.
  int ExitStatus(const std::string& marker = "EXIT=") {
    if (!WaitForText(marker)) return -1;
    const std::string s = Screen();
    const size_t at = s.find(marker);
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + marker.size());
  }

 private:
  std::string Socket() const { return folder_ + "/tmux" + std::to_string(servers_) + ".sock"; }

  std::string folder_;
  int servers_ = 0;
  int rows_ = 25;
  bool started_ = false;
};

}  // namespace qvxtest
