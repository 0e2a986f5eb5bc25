#pragma once

// Settings records whose reading arrives with the second half of the settings readers. Until
// then each of them is this one placeholder, which takes any value and keeps nothing, so the
// root record can already be read whole. A record that gets its real type replaces its alias
// here, and nothing else changes.

#include "registry/record.hpp"

namespace registry::defaults {

struct PendingRecord {
  static record::Result<PendingRecord> deserialize(const toml::node&) { return PendingRecord{}; }

  friend bool operator==(const PendingRecord&, const PendingRecord&) = default;
};

// Sections of the root record.
using User = PendingRecord;
using Compress = PendingRecord;
using Kdf = PendingRecord;
using HiddenDefaults = PendingRecord;
using CryptoDefaults = PendingRecord;
using Padding = PendingRecord;
using RecoveryDefaults = PendingRecord;
using Volumes = PendingRecord;
using Limits = PendingRecord;
using Extract = PendingRecord;
using Threads = PendingRecord;
using Types = PendingRecord;
using Meta = PendingRecord;
using Links = PendingRecord;
using Ads = PendingRecord;
using Motw = PendingRecord;
using Quarantine = PendingRecord;
using Names = PendingRecord;
using Salvage = PendingRecord;
using Log = PendingRecord;
using History = PendingRecord;
using KeysDefaults = PendingRecord;
using Undo = PendingRecord;
using Foreign = PendingRecord;
using FsProfile = PendingRecord;
using Suggest = PendingRecord;
using Cli = PendingRecord;
using Portable = PendingRecord;
using Package = PendingRecord;
using OpenWith = PendingRecord;
using Testing = PendingRecord;

// Records nested in the application, update and platform sections.
using AppOsOpen = PendingRecord;
using AppView = PendingRecord;
using AppWindow = PendingRecord;
using Apply = PendingRecord;
using DirBase = PendingRecord;
using MacosPlatform = PendingRecord;
using LinuxPlatform = PendingRecord;
using UnixPlatform = PendingRecord;

}  // namespace registry::defaults
