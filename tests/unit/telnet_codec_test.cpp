// The telnet codec fed byte streams as a server sends them, each whole, one byte at a time
// and cut in two at every point: the data, the answers and the notices must not depend on
// how the stream was cut.
#include "machine/host/wires/telnet_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/telnet_test_support.h"

using namespace std::string_literals;
using namespace telnet;
using namespace telnet_test;

namespace {

// A subnegotiation as it goes on the network (IAC in the payload doubled).
std::string sb(uint8_t opt, const std::string& payload) {
  // The opening IAC SB, the option byte and the closing IAC SE go out as they are, since doubling
  // belongs to the payload alone. A payload of 01 FF 02 for option 31 becomes FF FA 1F 01 FF FF 02
  // FF F0.
  std::string s = "\xff\xfa"s + static_cast<char>(opt);
  for (char ch : payload) {
    s += ch;
    if (static_cast<uint8_t>(ch) == IAC) s += ch;
  }
  return s + "\xff\xf0";
}

// The command code travels as the first payload byte, so it lands at index 3 of the message, after
// FF FA and the option. answer() relies on that position. An FFh in the value is doubled by sb().
std::string cp(uint8_t code, const std::string& value) {
  return sb(OPT_COM_PORT, static_cast<char>(code) + value);
}

// Building by count keeps a zero byte: byte(0) has length one, where a plain "\0" literal would
// turn into an empty string.
std::string byte(uint8_t b) {
  return std::string(1, static_cast<char>(b));
}

TelnetSettings telnet_wire() {
  return TelnetSettings{};
}

// With com_port set, start() also offers COM-PORT-OPTION after the ordinary requests, and a DO for
// it is accepted instead of refused.
TelnetSettings rfc2217_wire() {
  TelnetSettings s;
  s.com_port = true;
  return s;
}

// Collects over any number of feed() and take() calls: data and answers are joined end to end,
// while notices stay separate and in order. This is what makes a cut run comparable with a whole
// one.
struct Outcome {
  std::string data, answers;
  std::vector<std::string> notices;
};

// The bytes are copied first because decoding overwrites its input and the callers' strings are
// const. Answers and notices stay inside the codec until take() fetches them.
void feed(TelnetCodec& c, const std::string& bytes, Outcome* o) {
  std::string buffer = bytes;
  uint8_t* p = reinterpret_cast<uint8_t*>(buffer.data());
  size_t n = c.from_network(p, buffer.size(), p);  // decoded in place, as the wire does
  // Commands and doubled bytes shrink the stream, so just the first n bytes are data; the rest of
  // the buffer is leftover input. For "a" FF FF the codec gets three bytes and n is 2.
  o->data.append(buffer.data(), n);
}

// Both buffers are emptied after copying, otherwise the next take() in a cut run would add the
// same answers and notices again.
void take(TelnetCodec& c, Outcome* o) {
  o->answers += c.to_network();
  c.to_network().clear();
  for (const std::string& text : c.notices()) o->notices.push_back(text);
  c.notices().clear();
}

// A codec after start(), with whatever the setup fed it; its output so far is dropped.
using Prelude = std::function<void(TelnetCodec&)>;

// The state right after connecting: our requests are out and the server has said nothing.
Prelude opened() {
  return [](TelnetCodec& c) { c.start(); };
}

// The state after the server has accepted our requests, optionally followed by further bytes.
// `more` is captured by value because the returned function runs after this call's argument is
// gone.
Prelude agreed(const std::string& more = "") {
  return [more](TelnetCodec& c) {
    c.start();
    Outcome ignored;
    feed(c, AGREE + more, &ignored);
  };
}

// Runs `stream` through fresh codecs in every cut and checks they agree; returns the outcome
// and leaves the codec of the whole run in *last.
Outcome every_cut(const TelnetSettings& settings, const Prelude& setup, const std::string& stream,
                  TelnetCodec* last = nullptr) {
  // Each run builds its own codec and repeats the setup, so no half-parsed state leaks from one
  // cut to the next. The cuts must be in ascending order, each within the stream.
  auto run = [&](const std::vector<size_t>& cuts, TelnetCodec* keep) {
    TelnetCodec c(settings);
    setup(c);
    // What the setup produced, such as the opening requests, is dropped so that the outcome holds
    // just what `stream` caused.
    c.to_network().clear();
    c.notices().clear();
    Outcome o;
    size_t at = 0;
    for (size_t cut : cuts) {
      // Feeds the piece between the previous cut and this one. Cuts {1, 2} of "abc" give "a" and
      // "b" here, and the "c" goes in after the loop.
      feed(c, stream.substr(at, cut - at), &o);
      take(c, &o);
      at = cut;
    }
    // The remainder after the last cut; with no cuts this is the whole stream, possibly empty.
    feed(c, stream.substr(at), &o);
    take(c, &o);
    // The codec is copied out after its last take(), so the caller sees its final negotiated state
    // with empty output buffers.
    if (keep != nullptr) *keep = c;
    return o;
  };
  Outcome whole = run({}, last);
  std::vector<size_t> each;
  // Cuts run from 1 to size - 1, so no piece is empty. A stream of four bytes gets cuts 1, 2 and
  // 3; a stream of zero or one byte gets none, and this run is then the same as the whole one.
  for (size_t i = 1; i < stream.size(); ++i) each.push_back(i);
  Outcome by_byte = run(each, nullptr);
  EXPECT_EQ(by_byte.data, whole.data) << "one byte at a time";
  EXPECT_EQ(by_byte.answers, whole.answers) << "one byte at a time";
  EXPECT_EQ(by_byte.notices, whole.notices) << "one byte at a time";
  // A single cut at each position finds state lost between two calls, for example between IAC and
  // its command, while the rest still arrives in one block.
  for (size_t i = 1; i < stream.size(); ++i) {
    Outcome cut = run({i}, nullptr);
    EXPECT_EQ(cut.data, whole.data) << "cut at " << i;
    EXPECT_EQ(cut.answers, whole.answers) << "cut at " << i;
    EXPECT_EQ(cut.notices, whole.notices) << "cut at " << i;
  }
  return whole;
}

// Clearing first keeps pending negotiation out of the result, and clearing afterwards leaves the
// codec ready for the next call. The negotiated state is untouched, so the same program bytes can
// be encoded before and after BINARY holds.
std::string encoded(TelnetCodec& c, const std::string& program) {
  c.to_network().clear();
  c.from_program(reinterpret_cast<const uint8_t*>(program.data()), program.size());
  std::string out = c.to_network();
  c.to_network().clear();
  return out;
}

}  // namespace

TEST(TelnetCodec, OpensByAskingForBinaryAndSuppressGoAheadBothWays) {
  TelnetCodec t(telnet_wire());
  t.start();
  EXPECT_EQ(t.to_network(), REQUESTS);
  // No request has been answered yet, so the negotiation cannot count as finished.
  EXPECT_FALSE(t.settled());
  TelnetCodec r(rfc2217_wire());
  r.start();
  EXPECT_EQ(r.to_network(), REQUESTS + cmd(WILL, OPT_COM_PORT));
}

// An answer is due when a request changes an option's state or asks for something we refuse, and a
// refusal is sent once per option and direction. Repeating a request therefore adds nothing, which
// keeps two ends from answering each other forever.
TEST(TelnetCodec, NegotiatesEachOptionOnceWithoutLoops) {
  struct Case {
    const char* name;
    Prelude setup;
    std::string from_server;
    std::string answers;
    bool binary_in, binary_out, echo, settled;
  } cases[] = {
      {"answers to our requests are not answered", opened(), AGREE, "", true, true, false, true},
      // ser2net 4.3 in telnet mode opens with this, crossing our own requests.
      {"ser2net's opening", opened(),
       cmd(WILL, OPT_SGA) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_ECHO) + cmd(DONT, OPT_ECHO) +
           cmd(DO, OPT_BINARY) + cmd(WILL, OPT_BINARY),
       cmd(DO, OPT_ECHO), true, true, true, true},
      {"a server that refuses BINARY", opened(),
       cmd(DONT, OPT_BINARY) + cmd(WONT, OPT_BINARY) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_SGA), "",
       false, false, false, true},
      {"we never echo, and refuse it once", agreed(), cmd(DO, OPT_ECHO) + cmd(DO, OPT_ECHO),
       cmd(WONT, OPT_ECHO), true, true, false, true},
      {"unknown options refused once each way", agreed(),
       cmd(DO, 31) + cmd(WILL, 31) + cmd(DO, 31) + cmd(WILL, 31) + cmd(DO, 200),
       cmd(WONT, 31) + cmd(DONT, 31) + cmd(WONT, 200), true, true, false, true},
      {"turning off what is off needs no answer", agreed(),
       cmd(DONT, 5) + cmd(WONT, 5) + cmd(DONT, OPT_ECHO) + cmd(WONT, OPT_ECHO), "", true, true,
       false, true},
      {"the server stops and restarts our BINARY", agreed(),
       cmd(DONT, OPT_BINARY) + cmd(DO, OPT_BINARY) + cmd(DO, OPT_BINARY),
       cmd(WONT, OPT_BINARY) + cmd(WILL, OPT_BINARY), true, true, false, true},
      {"the server stops its BINARY", agreed(), cmd(WONT, OPT_BINARY) + cmd(WONT, OPT_BINARY),
       cmd(DONT, OPT_BINARY), false, true, false, true},
      {"the server echoes, then stops", agreed(),
       cmd(WILL, OPT_ECHO) + cmd(WILL, OPT_ECHO) + cmd(WONT, OPT_ECHO),
       cmd(DO, OPT_ECHO) + cmd(DONT, OPT_ECHO), true, true, false, true},
      {"COM-PORT-OPTION is refused on a telnet wire", agreed(), cmd(DO, OPT_COM_PORT),
       cmd(WONT, OPT_COM_PORT), true, true, false, true},
      {"no answer yet", opened(), cmd(DO, OPT_BINARY) + cmd(WILL, OPT_BINARY), "", true, true,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec(telnet_wire());
    // The codec built above is just a place to put the result: every_cut() overwrites it with the
    // codec of the uncut run, whose flags are checked below.
    Outcome o = every_cut(telnet_wire(), c.setup, c.from_server, &codec);
    EXPECT_EQ(o.data, "");
    EXPECT_EQ(o.answers, c.answers);
    EXPECT_EQ(codec.binary_in(), c.binary_in);
    EXPECT_EQ(codec.binary_out(), c.binary_out);
    EXPECT_EQ(codec.server_echoes(), c.echo);
    // A refusal settles a request as well as an acceptance does. In the last case the server has
    // answered for BINARY but not for SUPPRESS-GO-AHEAD, so the codec is still unsettled.
    EXPECT_EQ(codec.settled(), c.settled);
  }
}

// The name is filtered, then cut to 40 characters, and falls back to ANSI when nothing is left.
// From "PC-9801 \xff\x01x" the space, FFh and 01h are dropped, which leaves "PC-9801x"; a lone FFh
// leaves nothing.
TEST(TelnetCodec, AnswersTerminalTypeWithTheNameSetUp) {
  struct Case {
    std::string name_set, name_sent;
  } cases[] = {
      {"", "ANSI"},
      {"vt100", "vt100"},
      {"PC-9801 \xff\x01x", "PC-9801x"},  // nothing that would break the subnegotiation
      {std::string(50, 'A'), std::string(40, 'A')},
      {"\xff", "ANSI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_set);
    TelnetSettings s;
    s.terminal_type = c.name_set;
    std::string send = byte(TTYPE_SEND);
    Outcome o = every_cut(
        s, agreed(),
        cmd(DO, OPT_TERMINAL_TYPE) + sb(OPT_TERMINAL_TYPE, send) + sb(OPT_TERMINAL_TYPE, send));
    std::string is = sb(OPT_TERMINAL_TYPE, byte(TTYPE_IS) + c.name_sent);
    // The server asks twice and gets the name twice: unlike a repeated DO, a repeated SEND is a
    // fresh question.
    EXPECT_EQ(o.answers, cmd(WILL, OPT_TERMINAL_TYPE) + is + is);
  }
  // Asked for before the option is in force: not answered.
  Outcome o = every_cut(telnet_wire(), agreed(), sb(OPT_TERMINAL_TYPE, byte(TTYPE_SEND)));
  EXPECT_EQ(o.answers, "");
}

// A subnegotiation's payload is swallowed even for a refused option, and a doubled IAC inside it
// does not end it. Another command inside it does end it: after FF FA 1F "abc" FF F1 the "y" is
// data again.
TEST(TelnetCodec, CommandsAndSubnegotiationsInTheDataAreTakenOut) {
  struct Case {
    const char* name;
    std::string from_server, data;
  } cases[] = {
      {"IAC IAC is one FFh",
       "a\xff\xff\xff\xff"
       "b",
       "a\xff\xff"
       "b"},
      {"NOP, GA, AYT, DM and a stray SE",
       "a"s + byte(IAC) + byte(NOP) + "b" + byte(IAC) + byte(GA) + byte(IAC) + byte(AYT) +
           byte(IAC) + byte(DM) + byte(IAC) + byte(SE) + "c",
       "abc"},
      {"a refused option's subnegotiation, IAC IAC inside",
       "x" + sb(31, "\x01\xff\x02" + std::string(100, 'z')) + "y", "xy"},
      {"a command breaks a subnegotiation off",
       "x\xff\xfa\x1f"
       "abc\xff\xf1"
       "y",
       "xy"},
      {"negotiation between data", "x" + cmd(DO, 31) + "y", "xy"},
      {"CR NUL and CR LF are data once BINARY holds", "a\r\0b\r\n"s, "a\r\0b\r\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The agreed() setup matters for the CR case: BINARY already holds from the server's side, so
    // the NUL after CR is kept.
    Outcome o = every_cut(telnet_wire(), agreed(), c.from_server);
    EXPECT_EQ(o.data, c.data);
  }
}

TEST(TelnetCodec, CarriageReturnIsCrNulUntilBinaryHolds) {
  // In: before the server's WILL BINARY, CR NUL is CR; after it, every byte is data.
  Outcome o = every_cut(telnet_wire(), opened(),
                        "a\r\0b\r\nc\r\xff\xff\r\0\r"s + cmd(WILL, OPT_BINARY) + "\0\r\0"s);
  // The last CR comes before WILL BINARY and its NUL after it. By then each byte is data, so that
  // NUL is kept, whereas the NULs after the earlier CRs were removed. The FF FF following a CR
  // still counts as one FFh.
  EXPECT_EQ(o.data, "a\rb\r\nc\r\xff\r\r\0\r\0"s);
  EXPECT_EQ(o.answers, "");

  // Out: before the server's DO BINARY, CR goes as CR NUL; FFh is doubled either way.
  TelnetCodec c(telnet_wire());
  c.start();
  // Each CR gets its NUL even when LF follows, so the program's CR LF becomes CR NUL LF and the
  // server gets back exactly the two bytes.
  EXPECT_EQ(encoded(c, "a\rb\r\n\xff"), "a\r\0b\r\0\n\xff\xff"s);
  Outcome ignored;
  // DO BINARY alone is enough here, since it governs what we send; the server's own WILL governs
  // what we receive.
  feed(c, cmd(DO, OPT_BINARY), &ignored);
  EXPECT_EQ(encoded(c, "a\rb\r\n\xff\xff"), "a\rb\r\n\xff\xff\xff\xff");
}

// sent_of_program() turns the number of network bytes written into the number of program bytes
// used up. With BINARY, "a" FF "b" is encoded as 61 FF FF 62. If 2 bytes went out, "a" and FFh
// both count as taken and the second FF stays queued. Bytes not taken are removed from the queue,
// so the caller has to offer them again.
TEST(TelnetCodec, AWriteCutInsideAPairKeepsItsSecondByte) {
  struct Case {
    bool binary;
    std::string program;
    size_t sent;
    size_t taken;
    std::string left;
  } cases[] = {
      {true,
       "a\xff"
       "b",
       0, 0, ""},
      {true,
       "a\xff"
       "b",
       1, 1, ""},
      {true,
       "a\xff"
       "b",
       2, 2, "\xff"},
      {true,
       "a\xff"
       "b",
       3, 2, ""},
      {true,
       "a\xff"
       "b",
       4, 3, ""},
      {false, "\r\r", 1, 1, "\0"s},
      {false, "\r\r", 3, 2, "\0"s},
      {false, "x\r", 2, 2, "\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.binary << " " << c.sent);
    TelnetCodec codec(telnet_wire());
    codec.start();
    Outcome ignored;
    if (c.binary) feed(codec, AGREE, &ignored);
    // The queue must hold nothing but the encoded program bytes, because the count of sent bytes
    // is measured from its start.
    codec.to_network().clear();
    auto bytes = reinterpret_cast<const uint8_t*>(c.program.data());
    codec.from_program(bytes, c.program.size());
    // This call also trims the queue, so it has to run before the check of what is left. It gets
    // the same bytes that were encoded.
    EXPECT_EQ(codec.sent_of_program(bytes, c.program.size(), c.sent), c.taken);
    EXPECT_EQ(codec.to_network(), c.left);
  }
}

// ---- RFC 2217 ----

namespace {

// The speed goes as four bytes, highest first: 9600 is 2580h and becomes 00 00 25 80. An FFh among
// them is doubled by cp().
std::string baud(uint32_t v) {
  return cp(CP_SET_BAUDRATE, {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                              static_cast<char>(v >> 8), static_cast<char>(v)});
}

std::string control(uint8_t v) {
  return cp(CP_SET_CONTROL, byte(v));
}

// Eight data bits, no parity and one stop bit, in the order the codec sends them.
const std::string FORMAT =
    cp(CP_SET_DATASIZE, "\x08") + cp(CP_SET_PARITY, "\x01") + cp(CP_SET_STOPSIZE, "\x01");
// The server is asked to report no line state changes and, of the modem state, CTS alone. The s
// suffix keeps the zero mask as one byte instead of an empty value.
const std::string MASKS =
    cp(CP_SET_LINESTATE_MASK, "\0"s) + cp(CP_SET_MODEMSTATE_MASK, byte(CP_MODEM_CTS));

// The server's answer to a client command.
std::string answer(const std::string& request) {
  std::string a = request;
  // Index 3 is the command code, after IAC, SB and the option. `request` must hold a single
  // message, as a second one joined to it would keep its client code.
  a[3] = static_cast<char>(static_cast<uint8_t>(a[3]) + CP_SERVER);
  return a;
}

// An rfc2217 codec whose server has agreed to everything; what it sent then is dropped.
TelnetCodec com_port_codec() {
  TelnetCodec c(rfc2217_wire());
  c.start();
  Outcome ignored;
  feed(c, AGREE + cmd(DO, OPT_COM_PORT), &ignored);
  c.to_network().clear();
  return c;
}

}  // namespace

// Settings made before the option is in force are remembered, then sent in a fixed order: masks,
// flow control, speed, frame, DTR and RTS. The stored values survive start(), so a reconnect
// repeats them without the program's help.
TEST(TelnetComPort, TheLineSettingsGoWhenTheOptionComesIntoForce) {
  // Set before the server agreed: kept, nothing sent yet.
  TelnetCodec c(rfc2217_wire());
  c.start();
  c.to_network().clear();
  c.set_format_8n1();
  c.set_speed(9600);
  c.set_modem_lines(true, false);
  EXPECT_EQ(c.to_network(), "");
  EXPECT_FALSE(c.com_port_active());
  Outcome o;
  feed(c, AGREE + cmd(DO, OPT_COM_PORT), &o);
  take(c, &o);
  EXPECT_TRUE(c.com_port_active());
  EXPECT_EQ(o.answers, MASKS + control(CP_FLOW_NONE) + baud(9600) + FORMAT + control(CP_DTR_ON) +
                           control(CP_RTS_OFF));
  // A new connection is told the same again.
  c.start();
  // Drops the opening requests that start() queued again, leaving just the settings to compare.
  c.to_network().clear();
  feed(c, AGREE + cmd(DO, OPT_COM_PORT), &o);
  EXPECT_EQ(c.to_network(), MASKS + control(CP_FLOW_NONE) + baud(9600) + FORMAT +
                                control(CP_DTR_ON) + control(CP_RTS_OFF));
  // Without a speed set yet, the frame goes alone.
  TelnetCodec fresh(rfc2217_wire());
  fresh.start();
  fresh.to_network().clear();
  feed(fresh, cmd(DO, OPT_COM_PORT), &o);
  // The frame is sent although nobody asked for it here, while the speed and the modem lines wait
  // until the program has set them.
  EXPECT_EQ(fresh.to_network(), MASKS + control(CP_FLOW_NONE) + FORMAT);
}

// The steps share one codec and each builds on the state the previous one left, so their order
// matters. A new speed brings the frame with it, but an unchanged value or a speed of 0 sends
// nothing.
TEST(TelnetComPort, EachChangeOfTheProgramGoesOnce) {
  struct Step {
    const char* name;
    std::function<void(TelnetCodec&)> act;
    std::string sent;
  } steps[] = {
      {"frame, already sent", [](TelnetCodec& c) { c.set_format_8n1(); }, ""},
      {"a speed, with the frame", [](TelnetCodec& c) { c.set_speed(115200); },
       baud(115200) + FORMAT},
      {"the same speed", [](TelnetCodec& c) { c.set_speed(115200); }, ""},
      {"a speed with FFh in it", [](TelnetCodec& c) { c.set_speed(0xFFFF); },
       baud(0xFFFF) + FORMAT},
      {"no speed", [](TelnetCodec& c) { c.set_speed(0); }, ""},
      {"DTR and RTS", [](TelnetCodec& c) { c.set_modem_lines(true, true); },
       control(CP_DTR_ON) + control(CP_RTS_ON)},
      {"DTR alone changes", [](TelnetCodec& c) { c.set_modem_lines(false, true); },
       control(CP_DTR_OFF)},
      {"RTS alone changes", [](TelnetCodec& c) { c.set_modem_lines(false, false); },
       control(CP_RTS_OFF)},
      {"break off while off", [](TelnetCodec& c) { c.set_break(false); }, ""},
      {"break on", [](TelnetCodec& c) { c.set_break(true); }, control(CP_BREAK_ON)},
      {"break off", [](TelnetCodec& c) { c.set_break(false); }, control(CP_BREAK_OFF)},
  };
  TelnetCodec c = com_port_codec();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(c);
    EXPECT_EQ(c.to_network(), s.sent);
    c.to_network().clear();
  }
  // FFh in a value is doubled on the network.
  EXPECT_EQ(baud(0xFFFF), "\xff\xfa\x2c\x01\x00\x00\xff\xff\xff\xff\xff\xf0"s);
}

// CTS counts as on until the server reports otherwise, and again once the option is turned off, so
// output is not held up by a server that reports nothing. The bit is 10h: a state of EFh has every
// other bit set and still means off.
TEST(TelnetComPort, CtsFollowsTheServersModemState) {
  struct Case {
    std::string from_server;
    bool cts;
  } cases[] = {
      {"", true},
      {cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\0"s), false},
      {cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\x10"), true},
      {cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\x10") + "x" +
           cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\xef"),
       false},
      {cp(CP_NOTIFY_MODEMSTATE, "\x11"), true},  // a server that answers with client codes
      {cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\0"s) + cmd(DONT, OPT_COM_PORT), true},
  };
  for (const Case& c : cases) {
    TelnetCodec codec(rfc2217_wire());
    // The setup replaces the codec under test with one whose option is already in force.
    every_cut(
        rfc2217_wire(), [](TelnetCodec& t) { t = com_port_codec(); }, c.from_server, &codec);
    EXPECT_EQ(codec.cts(), c.cts) << testing::PrintToString(c.from_server);
  }
  // Modem state before the option holds is not taken.
  TelnetCodec early(rfc2217_wire());
  every_cut(rfc2217_wire(), agreed(),
            cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\0"s) + cmd(DO, OPT_COM_PORT), &early);
  EXPECT_TRUE(early.com_port_active());
  // The report of CTS off came before DO, so it was discarded and not saved for later.
  EXPECT_TRUE(early.cts());
}

// Answers are matched against the requests still waiting, and a notice appears when the server
// settles on another value. Answers that nothing asked for are ignored, and a repeated wrong
// answer is reported once. A speed answer of 1FFFFh carries doubled FFh bytes and must still read
// as 131071.
TEST(TelnetComPort, TheServersAnswersAreChecked) {
  struct Case {
    const char* name;
    std::function<void(TelnetCodec&)> asks;
    std::string from_server;
    std::vector<std::string> notices;
  } cases[] = {
      {"answers as asked",
       [](TelnetCodec& c) { c.set_speed(9600); },
       answer(baud(9600)) + answer(cp(CP_SET_DATASIZE, "\x08")) +
           answer(cp(CP_SET_PARITY, "\x01")) + answer(cp(CP_SET_STOPSIZE, "\x01")),
       {}},
      {"a speed with FFh in it",
       [](TelnetCodec& c) { c.set_speed(9600); },
       answer(baud(0x1FFFF)),
       {"サーバの設定は 131071 bps です (9600 bps ではありません)"}},
      {"another speed",
       [](TelnetCodec& c) { c.set_speed(9600); },
       answer(baud(115200)),
       {"サーバの設定は 115200 bps です (9600 bps ではありません)"}},
      {"another frame",
       [](TelnetCodec& c) { c.set_speed(9600); },
       answer(cp(CP_SET_DATASIZE, "\x07")) + answer(cp(CP_SET_PARITY, "\x03")) +
           answer(cp(CP_SET_STOPSIZE, "\x02")),
       {"サーバの設定は データ 7 ビット です (データ 8 ビット ではありません)",
        "サーバの設定は 偶数パリティ です (パリティなし ではありません)",
        "サーバの設定は ストップ 2 ビット です (ストップ 1 ビット ではありません)"}},
      {"two speeds answered in turn",
       [](TelnetCodec& c) {
         c.set_speed(9600);
         // Both requests are outstanding when the answers arrive. The answer 9600 belongs to the
         // first one, so it must not be reported as differing from the latest speed.
         c.set_speed(19200);
       },
       answer(baud(9600)) + answer(baud(19200)),
       {}},
      {"an unanswered request, then a later one answered",
       [](TelnetCodec& c) {
         c.set_modem_lines(true, true);
         // DTR is asked on, then off, and the server answers just the second request. That answer
         // has to match the later one and pass over the earlier one instead of raising a notice.
         c.set_modem_lines(false, true);
       },
       answer(control(CP_DTR_OFF)),
       {}},
      {"a line the server did not set",
       [](TelnetCodec& c) { c.set_modem_lines(true, true); },
       answer(control(CP_DTR_OFF)) + answer(control(CP_RTS_ON)),
       {"サーバの設定は DTR オフ です (DTR オン ではありません)"}},
      {"an answer nothing asked for",
       [](TelnetCodec&) {},
       answer(baud(300)) + answer(control(CP_BREAK_ON)),
       {}},
      {"the same wrong answer twice is told once",
       [](TelnetCodec& c) { c.set_break(true); },
       answer(control(CP_BREAK_OFF)) + answer(control(CP_BREAK_OFF)),
       {"サーバの設定は ブレーク オフ です (ブレーク オン ではありません)"}},
      {"line state, flow control and masks are taken",
       [](TelnetCodec&) {},
       cp(106, "\x60") + cp(108, "") + cp(109, "") + cp(110, "\0"s) + cp(111, "\x10") +
           cp(112, "\x03"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The requests go in during the setup, so every_cut() drops their bytes. Whatever is in
    // o.answers was caused by the server's answers, and none of them may be answered in turn.
    auto setup = [&c](TelnetCodec& t) {
      t = com_port_codec();
      c.asks(t);
    };
    Outcome o = every_cut(rfc2217_wire(), setup, c.from_server);
    EXPECT_EQ(o.notices, c.notices);
    EXPECT_EQ(o.data, "");
    EXPECT_EQ(o.answers, "");
  }
}

// After DONT, modem state reports are ignored and CTS stays on, settings send nothing, and data
// still passes with FF FF read as one FFh.
TEST(TelnetComPort, ARefusingServerIsToldOnceAndTheLineWorksAsTelnet) {
  TelnetCodec c(rfc2217_wire());
  Outcome o = every_cut(
      rfc2217_wire(), opened(),
      AGREE + cmd(DONT, OPT_COM_PORT) + "a\xff\xff" + cp(CP_SERVER + CP_NOTIFY_MODEMSTATE, "\0"s),
      &c);
  // An assertion, not an expectation, because the next line reads notices[0].
  ASSERT_EQ(o.notices.size(), 1u);
  EXPECT_NE(o.notices[0].find("COM-PORT-OPTION を断りました"), std::string::npos);
  EXPECT_EQ(o.data, "a\xff");
  EXPECT_EQ(o.answers, "");
  EXPECT_TRUE(c.settled());
  EXPECT_FALSE(c.com_port_active());
  EXPECT_TRUE(c.cts());
  c.set_speed(9600);
  c.set_modem_lines(true, true);
  EXPECT_EQ(c.to_network(), "");
  // Refused again on the next connection: no second notice.
  c.start();
  Outcome again;
  feed(c, cmd(DONT, OPT_COM_PORT), &again);
  take(c, &again);
  EXPECT_TRUE(again.notices.empty());
}

// An empty signature is a request for ours, while one with text is the server naming itself. Two
// messages come in and just the first gets an answer, which carries the client code without
// CP_SERVER.
TEST(TelnetComPort, TheServerAskingForOurSignatureIsAnswered) {
  Outcome o = every_cut(
      rfc2217_wire(), [](TelnetCodec& t) { t = com_port_codec(); },
      cp(CP_SERVER + CP_SIGNATURE, "") + cp(CP_SERVER + CP_SIGNATURE, "ser2net"));
  EXPECT_EQ(o.answers, cp(CP_SIGNATURE, "KORIMENA"));
}
