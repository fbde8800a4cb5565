// Klient - LAN messenger
#include "platform/base/SearchAlone.h"

#include <QTest>

using Platform::SearchAlone;
using Kind = SearchAlone::Firewall::Kind;

// Both structs travel through test data columns, which hold their values as QVariant.
Q_DECLARE_METATYPE(SearchAlone::Firewall)
Q_DECLARE_METATYPE(SearchAlone::WindowsFacts)

// What a search that no other station answered is told with, from what
// the readers found; and Windows' firewall judged from its account.
class tst_SearchAlone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data();
    void line();
    void windows_data();
    void windows();
};

// A closed firewall that was recognised decides the message first, whatever became of the own
// search. Failing that, a missing own search gives the notEvenMe text, and everything else the
// general one.
void tst_SearchAlone::line_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<SearchAlone::Firewall>("firewall");
    QTest::addColumn<QString>("expected");
    const QString general = QStringLiteral("Nikt inny nie odpowiedział: zapora na innych stacjach, inna sieć albo nikt tu nie pracuje");
    const QString notEvenMe = QStringLiteral("Nikt nie odpowiedział, nawet ta stacja: zapora tego komputera blokuje przychodzące UDP 8760");
    QTest::newRow("nothing known") << true << SearchAlone::Firewall{} << general;
    QTest::newRow("the firewall lets it in") << true << SearchAlone::Firewall{Kind::Open, {}} << general;
    QTest::newRow("own search missing, nothing known") << false << SearchAlone::Firewall{} << notEvenMe;
    // Open rules do not explain why the own search went missing, so the answer is the same as with
    // nothing known.
    QTest::newRow("own search missing, the firewall open: not its rules") << false << SearchAlone::Firewall{Kind::Open, {}}
                                                                           << notEvenMe;
    // Here the own search is missing too, but the named zone takes precedence. The zone is put in
    // twice, in the sentence and in the command to run.
    QTest::newRow("own search missing, firewalld names the zone")
        << false << SearchAlone::Firewall{Kind::FirewalldClosed, QStringLiteral("public")}
        << QStringLiteral("Nikt inny nie odpowiedział: firewalld blokuje UDP 8760 w strefie public "
                          "(sudo firewall-cmd --zone=public --add-service=klient)");
    QTest::newRow("Windows: no rule") << true << SearchAlone::Firewall{Kind::WindowsNoRule, {}}
        << QStringLiteral("Nikt inny nie odpowiedział: zapora Windows nie ma reguły dla Klienta (zainstaluj klient.msi albo jako "
                          "administrator: netsh advfirewall firewall add rule name=\"Klient\" dir=in action=allow protocol=UDP localport=8760)");
    // The text in "where" goes into the sentence as it stands, so it already has the Polish case
    // ending that follows "sieci".
    QTest::newRow("Windows: a Public network") << true << SearchAlone::Firewall{Kind::WindowsNotProfile, QStringLiteral("publicznej")}
        << QStringLiteral("Nikt inny nie odpowiedział: reguła zapory dla Klienta nie obejmuje sieci publicznej (ustaw sieć jako "
                          "\"Sieć prywatna\" albo jako administrator: netsh advfirewall firewall set rule name=\"Klient\" new "
                          "profile=domain,private,public)");
    QTest::newRow("firewalld") << true << SearchAlone::Firewall{Kind::FirewalldClosed, QStringLiteral("public")}
        << QStringLiteral("Nikt inny nie odpowiedział: firewalld blokuje UDP 8760 w strefie public "
                          "(sudo firewall-cmd --zone=public --add-service=klient)");
}

void tst_SearchAlone::line()
{
    QFETCH(bool, own);
    QFETCH(SearchAlone::Firewall, firewall);
    QFETCH(QString, expected);
    QCOMPARE(SearchAlone::Line(own, firewall), expected);
}

// Profiles are bits: 1 domain, 2 private, 4 public. Those in use that also have the firewall on
// must be covered by the rules that admit this program on UDP 8760. No such rule gives
// WindowsNoRule; one that leaves a profile out gives WindowsNotProfile.
void tst_SearchAlone::windows_data()
{
    QTest::addColumn<SearchAlone::WindowsFacts>("facts");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("where");
    const QString program = QStringLiteral("C:\\Program Files\\Klient\\klient.exe");
    // The installer's rule: the program, UDP 8760, domain and private.
    const SearchAlone::WindowsRule installed{true, true, true, 17, QStringLiteral("8760"), program, 1 | 2};
    const auto with = [&](int current, int enabled, std::vector<SearchAlone::WindowsRule> rules) {
        return SearchAlone::WindowsFacts{current, enabled, program, std::move(rules)};
    };
    // Works on a copy, so "installed" stays the same for every row. The parameter is auto because
    // each lambda passed in has a type of its own.
    auto ruleWith = [&](auto change) {
        SearchAlone::WindowsRule r = installed;
        change(r);
        return r;
    };
    QTest::newRow("installed, private network") << with(2, 2, {installed}) << int(Kind::Open) << QString();
    QTest::newRow("installed, public network") << with(4, 4, {installed}) << int(Kind::WindowsNotProfile) << QStringLiteral("publicznej");
    // In use are 1 and 4, and the rule covers 1 and 2, which leaves 4. Only the uncovered network
    // is named, not the domain.
    QTest::newRow("installed, domain and public at once") << with(1 | 4, 1 | 4, {installed}) << int(Kind::WindowsNotProfile)
                                                          << QStringLiteral("publicznej");
    // Bit 4 is in use but not among the enabled ones, so nothing is left to cover and the result
    // is Open, although the rule does not include public networks.
    QTest::newRow("public, but the firewall off there") << with(4, 0, {installed}) << int(Kind::Open) << QString();
    QTest::newRow("no rule: a copy run without the installer") << with(2, 2, {}) << int(Kind::WindowsNoRule) << QString();
    QTest::newRow("a disabled rule") << with(2, 2, {ruleWith([](auto &r) { r.enabled = false; })}) << int(Kind::WindowsNoRule) << QString();
    QTest::newRow("an outbound rule") << with(2, 2, {ruleWith([](auto &r) { r.inbound = false; })}) << int(Kind::WindowsNoRule) << QString();
    // A block rule that matches in everything else does not count as a rule for the program.
    QTest::newRow("a block rule") << with(2, 2, {ruleWith([](auto &r) { r.allow = false; })}) << int(Kind::WindowsNoRule) << QString();
    QTest::newRow("TCP only") << with(2, 2, {ruleWith([](auto &r) { r.protocol = 6; })}) << int(Kind::WindowsNoRule) << QString();
    QTest::newRow("any protocol") << with(2, 2, {ruleWith([](auto &r) { r.protocol = 256; })}) << int(Kind::Open) << QString();
    QTest::newRow("another port") << with(2, 2, {ruleWith([](auto &r) { r.localPorts = QStringLiteral("8761"); })})
                                  << int(Kind::WindowsNoRule) << QString();
    // The list has to be split at its comma, the blank after it ignored and the range read as
    // numbers: 8760 lies between 8000 and 8999.
    QTest::newRow("a port list and a range") << with(2, 2, {ruleWith([](auto &r) { r.localPorts = QStringLiteral("80, 8000-8999"); })})
                                             << int(Kind::Open) << QString();
    QTest::newRow("any port") << with(2, 2, {ruleWith([](auto &r) { r.localPorts = QStringLiteral("*"); })}) << int(Kind::Open) << QString();
    QTest::newRow("another program") << with(2, 2, {ruleWith([](auto &r) { r.application = QStringLiteral("C:\\other.exe"); })})
                                     << int(Kind::WindowsNoRule) << QString();
    // Windows paths do not depend on case, so a rule written in capitals still belongs to this
    // program.
    QTest::newRow("the program's path in another case") << with(2, 2, {ruleWith([](auto &r) { r.application = r.application.toUpper(); })})
                                                        << int(Kind::Open) << QString();
    // This value has bits 1, 2 and 4 set along with many others, so it has to be tested as a mask
    // and not compared with a sum of known profiles.
    QTest::newRow("an administrator's rule for every profile")
        << with(4, 4, {ruleWith([](auto &r) { r.profiles = 0x7FFFFFFF; })}) << int(Kind::Open) << QString();
    // The profiles of all matching rules are joined: 1 | 2 from the first and 4 from the second
    // cover the 1 | 4 in use, though neither rule would do alone.
    QTest::newRow("two rules, together covering") << with(1 | 4, 1 | 4, {installed, ruleWith([](auto &r) { r.profiles = 4; })})
                                                  << int(Kind::Open) << QString();
}

void tst_SearchAlone::windows()
{
    QFETCH(SearchAlone::WindowsFacts, facts);
    QFETCH(int, kind);
    QFETCH(QString, where);
    const SearchAlone::Firewall found = SearchAlone::JudgeWindows(facts);
    // The kind is compared as a number, as its column holds it. "where" is checked for every row,
    // so it must also be empty when there is no network to name.
    QCOMPARE(int(found.kind), kind);
    QCOMPARE(found.where, where);
}

// Neither function under test needs a window, so the test runs without a GUI application and
// without a display.
QTEST_GUILESS_MAIN(tst_SearchAlone)
#include "tst_searchalone.moc"
