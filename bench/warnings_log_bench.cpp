// Perolin opening the largest warnings log a 1502 can bring: as many of the
// usual 35-byte entries ("DD.MM.YYYY  HH:MM:SS", a type, "AutoWarning") as
// fit in the client decoder's 16 MiB bound (479,348), and the count bound's
// 1,000,000 entries of the smallest size. Timed separately, on Qt's
// offscreen platform:
//   decode  the bytes fed to CNetMessageDecoder in 64 KiB pieces, as the
//           socket hands them over, up to the decoded message;
//   open    the dialog built, given the received entries (SetWarnings),
//           shown and painted once: what the user waits for after the
//           message has come;
//   newest  scrolling to the last row and painting it.
// Each figure is given for the first repetition (a fresh process, whose
// memory the system must still hand over page by page, which costs most of
// the time on a virtual machine) and as the median, minimum and maximum of
// the repetitions after it (memory the process already had). The peak
// resident memory of the process is printed at the end.
//
//   warnings_log_bench [repetitions = 5]
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/daten_rows.h"
#include "client/warnings_protocol_dlg.h"
#include "common/net_message.h"
#include "common/net_message_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figure {
    std::vector<double> ms;
    void Print(const char* what) const {
        std::printf("  %-7s first %8.1f ms", what, ms.front());
        std::vector<double> v(ms.begin() + 1, ms.end());
        std::sort(v.begin(), v.end());
        if (!v.empty()) {
            std::printf("   then median %8.1f ms   min %8.1f   max %8.1f", v[v.size() / 2],
                        v.front(), v.back());
        }
        std::printf("\n");
    }
};

// The bytes of a 1502 with count entries, each made by entry(i).
template <typename MakeEntry>
std::string Encoded(std::size_t count, MakeEntry entry) {
    std::vector<ostrel::CLogWarningData> log;
    log.reserve(count);
    for (std::size_t i = 0; i < count; ++i) log.push_back(entry(i));
    ostrel::CNetMessage message(ostrel::NETMSG_WARNINGS_PROTOCOL);
    message.AddWarnings(log);
    return ostrel::EncodeNetMessage(message);
}

void Run(const char* name, const std::string& bytes, int repetitions) {
    std::printf("%s: %zu bytes\n", name, bytes.size());
    Figure decode, open, newest;
    for (int r = 0; r < repetitions; ++r) {
        Clock::time_point start = Clock::now();
        ostrel::CNetMessageDecoder decoder(ostrel::NetSender::Server);
        ostrel::CNetMessage message;
        std::vector<ostrel::TraceLine> trace;
        ostrel::CNetMessageDecoder::Result result = ostrel::CNetMessageDecoder::Result::NeedMore;
        constexpr std::size_t kPiece = 64 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            decoder.Append(std::string_view(bytes).substr(at, kPiece));
            result = decoder.Next(message, trace);
        }
        decode.ms.push_back(Ms(Clock::now() - start));
        if (result != ostrel::CNetMessageDecoder::Result::Message) {
            std::printf("  not decoded: %s\n", decoder.BrokenReason().c_str());
            return;
        }

        start = Clock::now();
        {
            ostrel::client::CWarningsProtocolDlg dialog;
            dialog.SetWarnings(message.TakeWarnings());
            dialog.show();
            QApplication::processEvents();
            dialog.repaint();
            open.ms.push_back(Ms(Clock::now() - start));

            start = Clock::now();
            auto* view = dialog.findChild<QTableView*>(QStringLiteral("list1012"));
            view->scrollToBottom();
            view->viewport()->repaint();
            newest.ms.push_back(Ms(Clock::now() - start));
            if (r == 0) {
                std::printf("  rows %d, last \"%s\"\n", view->model()->rowCount(),
                            view->model()
                                ->index(view->model()->rowCount() - 1, 1)
                                .data()
                                .toString()
                                .toStdString()
                                .c_str());
            }
        }
    }
    decode.Print("decode");
    open.Print("open");
    newest.Print("newest");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // The usual entry is 35 bytes; the message adds its id and count.
    const std::size_t largest = (ostrel::CNetMessageDecoder::kMaxBufferedBytes - 6) / 35;
    Run("largest log of usual entries",
        Encoded(largest,
                [](std::size_t i) {
                    char time[32];
                    std::snprintf(time, sizeof time, "%02zu.%02zu.%04zu  %02zu:%02zu:%02zu",
                                  i % 28 + 1, i / 28 % 12 + 1, 2000 + i / 336 % 100, i % 24, i % 60,
                                  i / 60 % 60);
                    return ostrel::CLogWarningData(time, static_cast<std::int16_t>(i % 2 + 1),
                                                   "AutoWarning");
                }),
        repetitions);
    Run("count bound of smallest entries",
        Encoded(static_cast<std::size_t>(ostrel::CNetMessage::kMaxWarnings),
                [](std::size_t) { return ostrel::CLogWarningData("", 2, ""); }),
        repetitions);
    std::printf("peak resident memory %ld MiB\n", ostrel::bench::PeakKiB() / 1024);
    return 0;
}
