// The handler of the autostart monitor: every new or changed autostart value becomes
// a security event, is filed under an attack chain, scored and narrated; a high-risk
// chain is blocked when auto-block is on; the user is told by a notification and
// every open page by the event it publishes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chain/attack_chain.h"
#include "chain/security_event.h"
#include "events/program_events.h"
#include "platform/autostart_store.h"
#include "platform/login_start.h"

namespace quillvarden {

class ChainEngine;
class EventBus;
class HostHooks;
class ReblockGuards;
struct ProtectionSwitches;

// The program a command line starts: the quoted part, else up to the first of the
// six program suffixes (in their fixed order of preference), else the first word.
std::string extractProgramPath(std::string_view command);

// Where the value lives: "HKCU\<key path>\<name>"; on Linux "user:<folder>/<name>".
std::string autostartTarget(const RegistryEvent& event);
SecurityEvent securityEventFor(const RegistryEvent& event);

std::string autostartAlertTitle(bool autoBlock, const BlockOutcome& outcome);
std::string autostartAlertText(const RegistryEvent& event, const AttackChain& chain, bool autoBlock,
                               const BlockOutcome& outcome);

// The entry is the program's own start at login: same place, name and exact command.
bool isOwnLoginStart(const RegistryEvent& event, const platform::LoginStartEntry& own);

class AutostartAlertHandler {
public:
    // setAside moves a revoked entry file into quarantine (Linux).
    AutostartAlertHandler(ChainEngine& chains, const EventBus& bus, ReblockGuards& guards, platform::SetAside setAside,
                          const ProtectionSwitches& switches, const HostHooks& hooks);

    void operator()(const RegistryEvent& event);

private:
    ChainEngine& chains_;
    const EventBus& bus_;
    ReblockGuards& guards_;
    platform::SetAside setAside_;
    const ProtectionSwitches& switches_;
    const HostHooks& hooks_;
    platform::LoginStartEntry ownLoginStart_;
};

}  // namespace quillvarden
