// The configuration file, $XDG_CONFIG_HOME/korimena/config (else ~/.config/korimena/config):
// profiles that name lines. INI style: a [name] line begins a profile, "key = value" lines
// set it, blank lines and lines that begin with # or ; are comments. [default] applies to
// every run. A line the reader cannot take is reported with the file's name and its number,
// and left out; the rest is read.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr const char* DEFAULT_PROFILE = "default";

// A profile's settings by key: wire, speed, line, log, directory, names (utf8, sjis), zmodem
// (auto, manual), terminal, flow (none, rtscts). Values are checked as they are read.
struct Profile {
  std::map<std::string, std::string> settings;
  const std::string* get(const std::string& key) const {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  }
};

struct ConfigFile {
  std::map<std::string, Profile> profiles;
  std::vector<std::string> problems;  // "FILE:LINE: what", in the user's language
};

ConfigFile read_config_text(const std::string& text, const std::string& file_name);
// The file at `path`; a file that is not there is an empty configuration.
ConfigFile read_config_file(const std::string& path);
// Where the file is, from $XDG_CONFIG_HOME and $HOME (nullptr when unset); "" when neither is.
std::string config_file_path(const char* xdg_config_home, const char* home);
