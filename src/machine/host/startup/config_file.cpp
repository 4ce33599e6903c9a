/*
 * Reads INI text into profiles and collects a message for what it cannot take, so one bad line
 * does not cost the user the rest. read_config_file loads the text and hands it to
 * read_config_text, which trims a line, decides whether it is a heading or a setting, and stores a
 * setting only after its key and value pass the checks. Code that reads a Profile can therefore
 * rely on the forms that value_fits lets through.
 */
#include "machine/host/startup/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "machine/messages/messages.h"

namespace {

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  // A string of nothing but blanks has no first character to keep; without this return, substr
  // would throw. The '\r' in the set takes care of files with CRLF line ends.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool all_digits(const std::string& s, size_t max_length) {
  if (s.empty() || s.size() > max_length) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool one_of(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (s == w) return true;
  }
  return false;
}

// Whether `value` is one the key takes; false for an unknown key too (see known_key).
bool known_key(const std::string& key) {
  return one_of(key, {"wire", "speed", "line", "log", "directory", "names", "zmodem", "terminal",
                      "flow", "times", "cast"});
}

bool value_fits(const std::string& key, const std::string& value) {
  if (value.empty()) return false;
  if (key == "speed") return all_digits(value, 7);
  // all_digits must come first: it limits stoi to two digits, so stoi can neither throw nor
  // overflow. "32" passes, "33" does not.
  if (key == "line") return all_digits(value, 2) && std::stoi(value) <= 32;
  if (key == "names") return one_of(value, {"utf8", "sjis"});
  if (key == "zmodem") return one_of(value, {"auto", "manual"});
  if (key == "flow") return one_of(value, {"none", "rtscts"});
  if (key == "times") return one_of(value, {"on", "off"});
  if (key == "terminal") {
    if (value.size() > 40) return false;
    for (char c : value) {
      // Bytes above ASCII fail whether char is signed (they are negative, so below ' ') or
      // unsigned (above '~').
      if (c <= ' ' || c > '~') return false;
    }
  }
  return true;
}

// A value in double quotes keeps its blanks.
std::string unquoted(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

ConfigFile read_config_text(const std::string& text, const std::string& file_name) {
  ConfigFile config;
  std::stringstream in(text);
  std::string raw;
  int number = 0;
  std::string section;  // "" before the first
  auto problem = [&](const std::string& what) {
    config.problems.push_back(file_name + ":" + std::to_string(number) + ": " + what);
  };
  while (std::getline(in, raw)) {
    ++number;
    std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string name = line.back() == ']' ? trimmed(line.substr(1, line.size() - 2)) : "";
      if (name.empty() || name.find_first_of("[] \t") != std::string::npos) {
        problem(HOST_FORMAT("プロファイルの名前が読めません: %s", line.c_str()));
        section.clear();  // what follows it belongs to no profile either
        continue;
      }
      section = name;
      // Creates the profile even when no setting follows, so that its name can be found. A heading
      // that comes again adds to the same profile.
      config.profiles[section];
      continue;
    }
    // The first '=' splits the line, so a value may hold more of them: "wire = exec:a=b" gives the
    // value "exec:a=b".
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      problem(HOST_FORMAT("設定の行ではありません: %s", line.c_str()));
      continue;
    }
    std::string key = trimmed(line.substr(0, equals));
    // Trimming comes before unquoting, so blanks inside the quotes survive. A value of "" becomes
    // empty and value_fits refuses it.
    std::string value = unquoted(trimmed(line.substr(equals + 1)));
    if (section.empty()) {
      problem(HOST_FORMAT("どのプロファイルにも入らない設定です: %s", line.c_str()));
    } else if (!known_key(key)) {
      problem(HOST_FORMAT("知らない設定です: %s", key.c_str()));
    } else if (!value_fits(key, value)) {
      problem(HOST_FORMAT("%s の値が正しくありません: %s", key.c_str(), value.c_str()));
    } else {
      // The same key again in a profile replaces the earlier value.
      config.profiles[section].settings[key] = value;
    }
  }
  return config;
}

ConfigFile read_config_file(const std::string& path) {
  ConfigFile config;
  if (path.empty()) return config;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // No file, or no directory leading to it, is the normal case and stays silent; another error,
    // such as EACCES, is reported.
    if (errno != ENOENT && errno != ENOTDIR) {
      config.problems.push_back(
          HOST_FORMAT("%s: 読めません (%s)", path.c_str(), std::strerror(errno)));
    }
    return config;
  }
  std::stringstream text;
  text << in.rdbuf();
  return read_config_text(text.str(), path);
}

std::string config_file_path(const char* xdg_config_home, const char* home) {
  // The XDG rule: a relative $XDG_CONFIG_HOME is to be ignored.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    return std::string(xdg_config_home) + "/korimena/config";
  }
  // An empty or relative $XDG_CONFIG_HOME also ends up here. The "" returned below makes
  // read_config_file give an empty configuration.
  if (home != nullptr && home[0] != 0) return std::string(home) + "/.config/korimena/config";
  return "";
}
