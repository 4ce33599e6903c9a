#include "machine/host/startup/usage.h"

#include "machine/host/terminal/user_text.h"
#include "machine/messages/messages.h"

void print_usage(std::FILE* out) {
  std::string text = HOST_TEXT(
      "使い方: korimena [/L:ログ] [/B:速度] [/P:回線] [接続先] [プロファイル] [マクロ]\n"
      "        korimena --list | --help | --version\n\n");
  text += HOST_TEXT(
      "  /L:ファイル   ログファイル (省略時はカレントに 月日時分.LOG)\n"
      "  /B:速度       回線の速度 (省略時は 19200)\n"
      "  /P:番号       0 は内蔵 RS-232C ポート、1 から 32 はボードの回線 (省略時 1)\n"
      "  接続先        /P: の回線がつながる先: デバイス (/dev/ttyUSB0 など)、pty、\n"
      "                tcp:HOST:PORT、listen:[HOST:]PORT、exec:COMMAND、\n"
      "                telnet:HOST:PORT、rfc2217:HOST:PORT\n"
      "  プロファイル  設定ファイルの [プロファイル] の設定で始める\n"
      "  マクロ        始めに実行するマクロファイル\n"
      "  --list        このシステムのシリアルデバイスの一覧\n"
      "  --help        この説明\n"
      "  --version     版\n\n");
  text += HOST_TEXT(
      "設定ファイル: $XDG_CONFIG_HOME/korimena/config\n"
      "              (なければ ~/.config/korimena/config)\n"
      "言語: LC_ALL、LC_MESSAGES、LANG が英語 (en_US.UTF-8 など) なら英語、\n"
      "      ほかは日本語\n"
      "終了コード: 回線を開けなかったときは 1、ほかは 0\n"
      "詳しくは man korimena\n");
  print_for_user(out, text);
}
