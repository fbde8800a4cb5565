// Klient - LAN messenger
#include "platform/gui/FirewallReader.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>
#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>

namespace Platform {

namespace {

// Takes ownership of the BSTR and frees it, so the caller must not use it afterwards. Null gives
// an empty string, and SysFreeString accepts null.
QString text(BSTR value)
{
    QString out = value ? QString::fromWCharArray(value, int(SysStringLen(value))) : QString();
    SysFreeString(value);
    return out;
}

// Holds one COM reference and releases it at scope end, on early returns too. Fill it only while p
// is null: writing over a held pointer would lose its reference.
template<typename T>
struct Com
{
    T *p = nullptr;
    ~Com()
    {
        if (p)
            p->Release();
    }
    T *operator->() const { return p; }
    void **out() { return reinterpret_cast<void **>(&p); }
};

SearchAlone::WindowsRule ruleOf(INetFwRule *rule)
{
    SearchAlone::WindowsRule r;
    // The getters' results are not checked, so these starting values stand for whatever could not
    // be read: disabled, outbound and blocking, which cannot pass for a rule that lets traffic in.
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    LONG protocol = 0, profiles = 0;
    BSTR ports = nullptr, application = nullptr;
    rule->get_Enabled(&enabled);
    rule->get_Direction(&direction);
    rule->get_Action(&action);
    rule->get_Protocol(&protocol);
    rule->get_Profiles(&profiles);
    rule->get_LocalPorts(&ports);
    rule->get_ApplicationName(&application);
    r.enabled = enabled != VARIANT_FALSE;
    r.inbound = direction == NET_FW_RULE_DIR_IN;
    r.allow = action == NET_FW_ACTION_ALLOW;
    r.protocol = int(protocol);
    r.profiles = int(profiles);
    r.localPorts = text(ports);
    r.application = text(application);
    return r;
}

// What the firewall's own account holds: its profiles and the rules that
// could let UDP 8760 in. Microsoft: the network's category is no verdict,
// the firewall is asked.
std::optional<SearchAlone::WindowsFacts> facts()
{
    Com<INetFwPolicy2> policy;
    if (FAILED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2, policy.out()))
        || !policy.p)
        return std::nullopt;
    SearchAlone::WindowsFacts facts;
    facts.program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    LONG current = 0;
    if (FAILED(policy->get_CurrentProfileTypes(&current)))
        return std::nullopt;
    facts.currentProfiles = int(current);
    // Profiles are bits, and several may be current at once. With private (2) and public (4)
    // current, current is 6; if the firewall is off for public, enabledProfiles becomes 2.
    for (const NET_FW_PROFILE_TYPE2 profile : {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
        VARIANT_BOOL on = VARIANT_FALSE;
        if ((current & profile) && SUCCEEDED(policy->get_FirewallEnabled(profile, &on)) && on != VARIANT_FALSE)
            facts.enabledProfiles |= int(profile);
    }
    // With the firewall off on every current profile no rule matters, so the enumeration is
    // skipped.
    if (!facts.enabledProfiles)
        return facts;
    Com<INetFwRules> rules;
    Com<IUnknown> enumerator;
    Com<IEnumVARIANT> each;
    if (FAILED(policy->get_Rules(&rules.p)) || !rules.p || FAILED(rules->get__NewEnum(&enumerator.p)) || !enumerator.p
        || FAILED(enumerator->QueryInterface(IID_IEnumVARIANT, each.out())) || !each.p)
        return std::nullopt;
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG got = 0;
        if (each->Next(1, &item, &got) != S_OK || got == 0)
            break;
        Com<INetFwRule> rule;
        // QueryInterface gives rule a reference of its own, so VariantClear can release the item's
        // while rule is still held.
        if (item.vt == VT_DISPATCH && item.pdispVal
            && SUCCEEDED(item.pdispVal->QueryInterface(IID_INetFwRule, rule.out())) && rule.p)
            facts.rules.push_back(ruleOf(rule.p));
        VariantClear(&item);
    }
    return facts;
}

} // namespace

SearchAlone::Firewall FirewallReader::readNow()
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SearchAlone::Firewall found;
    // facts() has released its COM pointers by the time it returns, which must happen before
    // CoUninitialize. Without facts, found stays default-constructed.
    if (const std::optional<SearchAlone::WindowsFacts> read = facts())
        found = SearchAlone::JudgeWindows(*read);
    // S_FALSE, for a thread already initialised, counts as success and needs its matching
    // CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(init))
        CoUninitialize();
    return found;
}

} // namespace Platform
