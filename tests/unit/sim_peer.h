// Simulated peers for the memory lines of the fake machine. A SimPeer hears every byte the
// program sends, in order and with the fake time it went out, and answers through send() at
// once or through send_at() once the fake clock has reached a given second. A ScriptedPeer
// is a SimPeer that plays a list of "after the program sent this, answer that" steps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake/fake_machine.h"

class SimPeer {
 public:
  SimPeer() = default;
  SimPeer(const SimPeer&) = delete;
  SimPeer& operator=(const SimPeer&) = delete;
  virtual ~SimPeer();

  // Takes over the line's on_sent and on_idle.
  void attach(MemoryLine& line);
  void detach();

  void send(const std::string& bytes);
  void send_byte(uint8_t byte);
  void send_at(int64_t at, const std::string& bytes);
  int64_t now() const;

  // Every byte the program sent, and the fake time at which each went out.
  std::string heard;
  std::vector<int64_t> heard_at;

 protected:
  virtual void hear(uint8_t /*byte*/) {}
  virtual void tick(int64_t /*now*/) {}

 private:
  void release_due(int64_t now);
  MemoryLine* line_ = nullptr;
  std::multimap<int64_t, std::string> scheduled_;
};

class ScriptedPeer : public SimPeer {
 public:
  struct Step {
    std::string after;   // what the program must have sent (since the previous step)
    std::string answer;  // what the peer sends then
    int64_t delay = 0;   // seconds on the fake clock before the answer goes out
  };
  explicit ScriptedPeer(std::vector<Step> steps) : steps_(std::move(steps)) {}
  size_t steps_done() const { return next_; }

 protected:
  void hear(uint8_t byte) override;

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  size_t from_ = 0;  // where the search for the next step's bytes begins
};
