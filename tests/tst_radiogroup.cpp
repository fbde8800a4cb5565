// Klient - LAN messenger
#include "platform/gui/TRadioGroup.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>

// The list of stations as the user sees it, in the style the system gives
// (on Windows its own, which animates a radio button's change of state).
class tst_RadioGroup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void selectedRowIsSeen();
    void entriesChosenByEitherAction();
};

void tst_RadioGroup::initTestCase()
{
    // The offscreen platform gives Fusion; Windows' own style where it is there.
    if (QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive))
        QApplication::setStyle(QStringLiteral("windowsvista"));
    qInfo("style: %s", qPrintable(QApplication::style()->name()));
}

void tst_RadioGroup::selectedRowIsSeen()
{
    Platform::TRadioGroup group(QStringLiteral("Select Partner"));
    group.resize(250, 89);
    for (const char *entry : {"<ja>stacja-w(10.77.0.1)", "stacja-b(10.77.0.2)", "stacja-c(10.77.0.3)"})
        group.AddItem(QString::fromLatin1(entry));
    group.SetItemIndex(1);
    const QImage shown = group.grab().toImage();

    QStyleOptionButton option;
    option.initFrom(&group);
    option.rect = QRect(QPoint(0, 0), group.RowRect(0).size());
    const QRect indicator = group.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &group);
    const auto drawn = [&](int row) {
        const qreal ratio = shown.devicePixelRatio();
        const QRect at = indicator.translated(group.RowRect(row).topLeft());
        return shown.copy(QRect(at.topLeft() * ratio, at.size() * ratio));
    };
    QVERIFY(!indicator.isEmpty());
    const QImage selected = drawn(1).convertToFormat(QImage::Format_ARGB32), other = drawn(0).convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < selected.height(); ++y)
        for (int x = 0; x < selected.width(); ++x)
            differing += selected.pixel(x, y) != other.pixel(x, y);
    qInfo("figure: the selected row's indicator differs from the others' in %d of its %d pixels", differing,
          selected.width() * selected.height());
    QCOMPARE(drawn(0), drawn(2));
    QVERIFY2(drawn(1) != drawn(0), "the selected station's indicator looks like the others'");
}

// What a screen reader does to an entry: AT-SPI's "toggle", or UI
// Automation's Invoke and Select, which Qt's bridge turns into "press".
void tst_RadioGroup::entriesChosenByEitherAction()
{
    Platform::TRadioGroup group(QStringLiteral("Select Partner"));
    for (const char *entry : {"stacja-a(10.77.0.1)", "stacja-b(10.77.0.2)", "stacja-c(10.77.0.3)"})
        group.AddItem(QString::fromLatin1(entry));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&group);
    QVERIFY(list && list->childCount() == 3);
    for (const auto &[action, index] : {std::pair{QAccessibleActionInterface::pressAction(), 2},
                                        std::pair{QAccessibleActionInterface::toggleAction(), 1}}) {
        QAccessibleActionInterface *entry = list->child(index)->actionInterface();
        QVERIFY(entry && entry->actionNames().contains(action));
        entry->doAction(action);
        QCOMPARE(group.ItemIndex(), index);
        QVERIFY(list->child(index)->state().checked);
    }
}

QTEST_MAIN(tst_RadioGroup)
#include "tst_radiogroup.moc"
