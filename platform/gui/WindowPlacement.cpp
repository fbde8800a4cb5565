// Klient - LAN messenger
#include "platform/gui/WindowPlacement.h"

#include <QString>

#include <cstring>

namespace Platform {

namespace {

// Digits at pos; -1 when there are none.
int number(QStringView text, qsizetype &pos)
{
    // Reading stops once the value reaches 1000000, so it stays below 10000000 and fits an int. Of
    // 12345678 the first seven digits are read and the 8 is left at pos, where Parse() finds no
    // separator or end and rejects the text.
    const qsizetype start = pos;
    qint64 value = 0;
    while (pos < text.size() && text[pos].isDigit() && value < 1000000)
        value = value * 10 + text[pos++].digitValue();
    return pos == start ? -1 : int(value);
}

} // namespace

WindowPlacement WindowPlacement::Parse(QStringView geometry)
{
    // Each failure returns this object, which carries the text but no size or offset, so a
    // half-read geometry is never applied. An empty value is recorded as two quotes, to differ
    // from no value given.
    WindowPlacement rejected;
    rejected.m_rejected = geometry.isEmpty() ? QStringLiteral("\"\"") : geometry.toString();
    WindowPlacement placement;
    qsizetype pos = 0;
    if (geometry.isEmpty())
        return rejected;
    if (pos < geometry.size() && geometry[pos] == QLatin1Char('='))
        ++pos;
    if (pos < geometry.size() && geometry[pos].isDigit()) {
        const int width = number(geometry, pos);
        if (pos >= geometry.size() || (geometry[pos] != QLatin1Char('x') && geometry[pos] != QLatin1Char('X')))
            return rejected;
        ++pos;
        const int height = number(geometry, pos);
        // Also catches a missing height, as in 800x, for which number() gives -1.
        if (width <= 0 || height <= 0)
            return rejected;
        placement.m_size = QSize(width, height);
    }
    if (pos < geometry.size()) {
        const auto sign = [&](bool *negative) {
            if (pos >= geometry.size() || (geometry[pos] != QLatin1Char('+') && geometry[pos] != QLatin1Char('-')))
                return false;
            *negative = geometry[pos++] == QLatin1Char('-');
            return true;
        };
        // The signs are kept apart from the numbers because -0 and +0 differ: -0 puts the window
        // against the right or bottom edge, +0 against the left or top. 800x600-0+20 gives offset
        // (0, 20) with only right set.
        bool right = false, bottom = false;
        if (!sign(&right))
            return rejected;
        const int x = number(geometry, pos);
        if (x < 0 || !sign(&bottom))
            return rejected;
        const int y = number(geometry, pos);
        // Anything left after the second number makes the whole value invalid.
        if (y < 0 || pos != geometry.size())
            return rejected;
        placement.m_offset = QPoint(x, y);
        placement.m_fromRight = right;
        placement.m_fromBottom = bottom;
    }
    return placement;
}

WindowPlacement WindowPlacement::Take(int &argc, char **argv)
{
    WindowPlacement placement;
    int out = 1;
    // Kept arguments are moved down in place; out never passes i, so nothing unread is
    // overwritten. A repeated option replaces the earlier result, and one standing last without a
    // value stays in argv.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool isOption = !std::strcmp(arg, "-geometry") || !std::strcmp(arg, "--geometry")
                              || !std::strcmp(arg, "-qwindowgeometry");
        if (isOption && i + 1 < argc) {
            placement = Parse(QString::fromLocal8Bit(argv[++i]));
            continue;
        }
        argv[out++] = argv[i];
    }
    // Keeps argv ending in a null pointer after it has been shortened.
    if (out < argc)
        argv[out] = nullptr;
    argc = out;
    return placement;
}

QPoint WindowPlacement::OuterTopLeft(QPoint usual, QSize outerSize, const QRect &screen) const
{
    if (!m_offset)
        return usual;
    // QRect::right() is left + width - 1, hence the + 1. On a screen 1920 wide starting at 0, a
    // 400-wide window asked at -10 gets 1919 + 1 - 400 - 10 = 1510.
    const int x = m_fromRight ? screen.right() + 1 - outerSize.width() - m_offset->x() : screen.left() + m_offset->x();
    const int y = m_fromBottom ? screen.bottom() + 1 - outerSize.height() - m_offset->y() : screen.top() + m_offset->y();
    return {x, y};
}

} // namespace Platform
