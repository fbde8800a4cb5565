// Klient - LAN messenger
//
// Feeds arbitrary datagrams, sender addresses and ports to the station's
// datagram handling, with made-up names and a send that goes nowhere, and
// now and then presses the search window's buttons. Traps when one
// datagram writes more than one log line or a line with control characters.
#include "StationFixture.h"
#include "platform/gui/TRadioGroup.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <cstdint>
#include <cstdlib>

namespace {

StationFixture *station = nullptr;

const char *const senders[] = {"10.99.0.1", "10.99.0.7", "10.99.0.8", "127.0.0.1", "0.0.0.0", "255.255.255.255"};

void checkLastLine()
{
    const QString line = Form1->Memo1->document()->lastBlock().text();
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_udpread";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);

    station = new StationFixture; // lives as long as the process
    FakeStack *stack = &station->stack;
    stack->byAddress.insert(QStringLiteral("10.99.0.7"), QStringLiteral("PC-7"));
    stack->byAddress.insert(QStringLiteral("127.0.0.1"), QStringLiteral("(x)<y>"));
    StationFixture::SendNowhere();

    UDPSearchForm->FOnPartnerSelected = [](const QString &a, const QString &n) { Form1->PartnerSelected(a, n); };
    // Lay out some text once, so the font caches are not taken for leaks.
    Form1->Memo1->appendPlainText(QStringLiteral("warm-up"));
    Form1->Memo1->clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t op = data[0];
    const int port = (data[1] << 8) | data[2];
    data += 3;
    size -= 3;

    QString from;
    if (op & 0x80) {
        if (size < 4)
            return 0;
        from = QStringLiteral("%1.%2.%3.%4").arg(data[0]).arg(data[1]).arg(data[2]).arg(data[3]);
        data += 4;
        size -= 4;
    } else {
        from = QString::fromLatin1(senders[op % std::size(senders)]);
    }

    switch ((op >> 4) & 0x7) {
    case 1:
        UDPSearchForm->StartSearch();
        break;
    case 2:
        UDPSearchForm->RadioGroup1->SetItemIndex(port % 8 - 1);
        UDPSearchForm->Button1Click(UDPSearchForm->Button1);
        break;
    case 3:
        UDPSearchForm->FPreferredAddress = from;
        break;
    default:
        break;
    }

    const int before = Form1->Memo1->document()->blockCount();
    const QString lastBefore = Form1->Memo1->document()->lastBlock().text();
    station->Deliver(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), from, port);
    Form1->FlushLog();
    const int after = Form1->Memo1->document()->blockCount();
    if (after > before + 1)
        __builtin_trap();
    if (after != before || Form1->Memo1->document()->lastBlock().text() != lastBefore)
        checkLastLine();
    if (UDPSearchForm->RadioGroup1->Count() > TUDPSearchForm::MaxEntries)
        __builtin_trap();
    // What the station posted for later (resizes, log writes, notifications)
    // runs too, and is not left to pile up.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
