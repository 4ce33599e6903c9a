// The line each transfer ends with: every outcome's text, as the console receives it.
#include "shell/menus/transfer_report.h"

#include <cerrno>
#include <string>

#include "transfer/transfer.h"
#include "transfer_test_support.h"

namespace {

class TransferReportTest : public TransferTest {
 protected:
  TransferReportTest() { show_transfer_reports(false); }
  std::string shown(bool new_line_first = false) {
    machine.clear_output();
    show_transfer_reports(new_line_first);
    return machine.output();
  }
};

// The seconds are those measured, to a tenth; the rate is over the time measured.
TEST_F(TransferReportTest, DoneLinesGiveNameBytesSecondsAndRate) {
  struct Case {
    const char* what;
    std::function<void()> report;
    int64_t ms;  // since the data began
    std::string line;
  } cases[] = {
      {"sent", [] { report_sent(report_heading_ymodem_send(), "a.bin", 1048576); }, 12000,
       "Ｙ－ＭＯＤＥＭ送信 完了: a.bin  1048576 バイト  12.0 秒  87381 バイト/秒\n"},
      {"a part of a second", [] { report_sent(report_heading_xmodem_send(), "b", 384); }, 63,
       "Ｘ－ＭＯＤＥＭ送信 完了: b  384 バイト  0.1 秒  6095 バイト/秒\n"},
      {"within a millisecond", [] { report_sent(report_heading_xmodem_send(), "b", 384); }, 0,
       "Ｘ－ＭＯＤＥＭ送信 完了: b  384 バイト  0.0 秒  384000 バイト/秒\n"},
      {"G mode", [] { report_sent(report_heading_ymodem_g_send(), "g", 3310); }, 3310,
       "Ｙ－ＭＯＤＥＭ－Ｇ送信 完了: g  3310 バイト  3.3 秒  1000 バイト/秒\n"},
      {"received",
       [] {
         report_received(report_heading_tadro_receive(), "in/F", "in/F", 10, {true, 10});
       },
       2000, "Ｔ－ＡＤＲＯ受信 完了: in/F  10 バイト  2.0 秒  5 バイト/秒\n"},
      {"stored under another name",
       [] { report_received(report_heading_ymodem_receive(), "F", "F.1", 10); }, 1000,
       "Ｙ－ＭＯＤＥＭ受信 完了: F.1  10 バイト  1.0 秒  10 バイト/秒  (F は既にあります)\n"},
      {"short",
       [] {
         report_received(report_heading_ymodem_receive(), "F", "F.2", 1024, {true, 3000});
       },
       1000,
       "Ｙ－ＭＯＤＥＭ受信 完了: F.2  1024 バイト  1.0 秒  1024 バイト/秒  (F は既にあります)"
       "  (ヘッダでは 3000 バイト: 短いファイルです)\n"},
      {"shortened name",
       [] {
         report_received(report_heading_ymodem_receive(), "L.txt", "L.txt", 1, {false, 0, true});
       },
       1000,
       "Ｙ－ＭＯＤＥＭ受信 完了: L.txt  1 バイト  1.0 秒  1 バイト/秒  "
       "(名前が長すぎるので短くしました)\n"},
      {"text", [] { report_text_sent("t.txt", 1234, 56); }, 300,
       "テキスト送信 完了: t.txt  1234 バイト  56 行  0.3 秒  4113 バイト/秒\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transfer_outcome_begin();
    transfer_data_begins();
    machine.advance_ms(c.ms);
    c.report();
    EXPECT_EQ(shown(), sjis_from_utf8(c.line.c_str()));
  }
}

// Why a text send stopped, and how much of the file had gone out by then.
TEST_F(TransferReportTest, AStoppedTextSendSaysAfterHowMuch) {
  transfer_outcome_begin();
  transfer_fail(REASON_ESC);
  transfer_outcome.bytes = 1000;
  transfer_outcome.lines = 40;
  report_text_failed();
  EXPECT_EQ(
      shown(),
      sj("テキスト送信 中断!! ESC キーで中断しました。  1000 バイト (40 行) まで送りました。\n"));
  transfer_outcome_begin();
  transfer_fail(REASON_NO_SUCH_FILE, 0, "T.TXT");
  report_text_failed();
  EXPECT_EQ(shown(), sj("テキスト送信 中断!! ファイル T.TXT がありません。\n"));
}

TEST_F(TransferReportTest, EachCauseHasItsLine) {
  struct Case {
    uint8_t reason;
    int error;
    const char* subject;
    int16_t result;
    const char* why;
  } cases[] = {
      {REASON_PEER_CANCELLED, 0, "", XFER_FAILED, "相手が転送を取り消しました。"},
      {REASON_TIMEOUT, 0, "", XFER_TIMEOUT, "相手から応答がありません (時間切れ)。"},
      {REASON_ESC, 0, "", XFER_ABORTED, "ESC キーで中断しました。"},
      {REASON_WRITE_FAILED, ENOSPC, "", XFER_FAILED, "ディスクがいっぱいです。"},
      {REASON_WRITE_FAILED, EDQUOT, "", XFER_FAILED, "ディスクがいっぱいです。"},
      {REASON_WRITE_FAILED, EIO, "", XFER_FAILED,
       "ファイルに書き込めません (Input/output error)。"},
      {REASON_TOO_MANY_ERRORS, 0, "", XFER_FAILED, "エラーが続いたので打ち切りました。"},
      {REASON_BLOCK_LOST, 0, "", XFER_FAILED, "ブロックが抜けたので打ち切りました。"},
      {REASON_PEER_REFUSED, 0, "", XFER_FAILED, "相手がファイルを受け取りませんでした。"},
      {REASON_NO_FILES, 0, "", XFER_FAILED, "相手に送るファイルがありませんでした。"},
      {REASON_NO_SUCH_FILE, 0, "A.TXT", XFER_FAILED, "ファイル A.TXT がありません。"},
      {REASON_CANNOT_OPEN, EACCES, "A.TXT", XFER_FAILED,
       "ファイル A.TXT を開けません (Permission denied)。"},
      {REASON_CANNOT_CREATE, EROFS, "in/A.TXT", XFER_FAILED,
       "ファイル in/A.TXT を作れません (Read-only file system)。"},
      {REASON_EMPTY_FILE, 0, "E.TXT", XFER_FAILED, "ファイル E.TXT は空なので送りません。"},
      {REASON_NAME_REFUSED, 0, "..", XFER_FAILED, "受信したファイル名 \"..\" は使えません。"},
      {REASON_NAME_NOT_CARRIED, 0, "A B", XFER_FAILED,
       "ファイル名 \"A B\" は ＴＡＤＲＯ で送れません (空白、制御文字、または長すぎ)。"},
      {REASON_CANNOT_STORE, EEXIST, "F", XFER_FAILED, "F として保存できません (File exists)。"},
      {REASON_SIGNAL, 0, "", XFER_ABORTED, "プログラムの終了を求められたので中断しました。"},
      {REASON_LINE_LOST, 0, "", XFER_TIMEOUT, "回線が切れました。"},
      // No cause recorded: the protocol's result stands for one.
      {REASON_NONE, 0, "", XFER_TIMEOUT, "相手から応答がありません (時間切れ)。"},
      {REASON_NONE, 0, "", XFER_ABORTED, "ESC キーで中断しました。"},
      {REASON_NONE, 0, "", XFER_FAILED, "相手が転送を取り消しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    transfer_outcome_begin();
    if (c.reason != REASON_NONE) transfer_fail(c.reason, c.error, c.subject);
    report_failed(report_heading_ymodem_receive(), c.result, nullptr);
    EXPECT_EQ(shown(),
              sjis_from_utf8((std::string("Ｙ－ＭＯＤＥＭ受信 中断!! ") + c.why + "\n").c_str()));
  }
}

TEST_F(TransferReportTest, TheFirstCauseHoldsAndAKeptFileIsNamedWithItsSize) {
  write_file("F.part", "12345");
  transfer_outcome_begin();
  transfer_fail(REASON_ESC);
  transfer_fail(REASON_TIMEOUT);  // what followed from the first
  report_failed(report_heading_tadro_receive(), XFER_TIMEOUT, "F.part");
  report_failed(report_heading_tadro_receive(), XFER_TIMEOUT,
                "GONE.part");  // nothing there: no note
  EXPECT_EQ(
      shown(true),
      sjis_from_utf8("\nＴ－ＡＤＲＯ受信 中断!! ESC キーで中断しました。  受信した 5 バイトは "
                     "F.part に残しました。\n"
                     "Ｔ－ＡＤＲＯ受信 中断!! ESC キーで中断しました。\n"));
  EXPECT_EQ(shown(true), "");  // shown once
}

TEST_F(TransferReportTest, ALongBatchKeepsItsLinesBoundedAndCountsTheRest) {
  for (int i = 0; i < 2000; ++i) report_sent(report_heading_tadro_send(), "F", 1);
  std::string out = shown();
  size_t lines = std::count(out.begin(), out.end(), '\n');
  ASSERT_LT(lines, 2000u);
  EXPECT_NE(out.find(sjis_from_utf8(
                ("(ほかに " + std::to_string(2000 - (lines - 1)) + " 件)\n").c_str())),
            std::string::npos);
}

}  // namespace
