#pragma once
// The background commands other than jobs: listing, describing and testing an archive, a file's
// checksum, extracting one entry for a preview or for opening, estimating what the wizard is
// about to pack, the history. Each runs on a short-lived thread of its own with its own copy of
// the environment and answers with one backend event; the pieces here are what those threads
// do, so they take everything they need as arguments and hold no state.

#include "app/backend/context.hpp"
#include "app/model/vocabulary.hpp"
#include "core-ops/env.hpp"
#include "core-ops/event.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"
#include "sys/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace app::backend {

using model::SharedPassword;

// The default profile's request for `op` on the one archive, with the given password; none
// when the settings have no default profile.
[[nodiscard]] std::optional<core_ops::OpSpec> spec_for(core_ops::Op op, const core_ops::Env& env,
                                                       const std::filesystem::path& archive, SharedPassword password);

// What the window shows of a failed planning: the first fatal issue's text and kind; an empty
// text of kind failed when none is fatal.
[[nodiscard]] model::Failure plan_failure(const std::vector<core_ops::SpecIssue>& issues);

// Plans and runs at once without confirming: a plan that needs confirmation is declined by its
// run. `closing` is the backend's: cancelled when the window closes, so no command outlives it
// by more than the moment its operation takes to notice. A report that carries a failure
// becomes that failure.
[[nodiscard]] sys::Result<core_ops::Report, model::Failure> run_quick(const core_ops::Env& env, core_ops::OpSpec spec,
                                                                      core_ops::EventSink& sink,
                                                                      const core_ops::plan::Dispatch& dispatch,
                                                                      const core_ops::CancelToken& closing = {});

// Extracts the one entry into `folder` (made private first) and gives the path of the entry
// itself, never of a folder above it: "docs/readme.txt" gives the extracted readme.txt. No execute bit is restored; the
// archive's origin mark is passed on as any extraction passes it. Without a folder, the
// internal failure.
[[nodiscard]] sys::Result<std::filesystem::path, model::Failure> extract_entry(
    const core_ops::Env& env, const std::filesystem::path& archive, std::string_view entry, SharedPassword password,
    const std::optional<std::filesystem::path>& folder, const core_ops::plan::Dispatch& dispatch,
    const core_ops::CancelToken& closing = {});

// The warning of the first risk the entry's name carries (an executable or a deceptive name),
// rendered with the name; none for a harmless name.
[[nodiscard]] std::optional<std::string> name_warning(std::string_view entry, const registry::Registry& registry);

// Hands the path to the system's opener ([platform.<system>].open_with) with no input, in a
// process group of its own, as an absolute path (never read as an option), and reaps it on a
// short thread. An empty opener does nothing; one that cannot be started answers OpenFailed.
void open_path(const core_ops::Env& env, const std::filesystem::path& path, const Emit& emit);

// Hands a web address to the same opener. Only a secure web address goes: anything else could be
// read by the opener as a file or an option, so it answers OpenFailed instead.
void open_address(const core_ops::Env& env, std::string_view url, const Emit& emit);

// The answers of the command threads.
[[nodiscard]] model::event::Listed list_archive(const core_ops::Env& env, const std::filesystem::path& archive,
                                                SharedPassword password, const core_ops::plan::Dispatch& dispatch,
                                                const core_ops::CancelToken& closing = {});
[[nodiscard]] model::event::Info describe_archive(const core_ops::Env& env, const std::filesystem::path& archive,
                                                  SharedPassword password, const core_ops::plan::Dispatch& dispatch,
                                                  const core_ops::CancelToken& closing = {});
// Throttled TestProgress events go out through `emit` while the test runs.
[[nodiscard]] model::event::Tested test_archive(const core_ops::Env& env, const std::filesystem::path& archive,
                                                SharedPassword password, const SharedEmit& emit,
                                                const core_ops::plan::Dispatch& dispatch,
                                                const core_ops::CancelToken& closing = {});
// The entry's folder is gone once the preview has been read: images and texts stay in memory.
[[nodiscard]] model::event::Preview preview_entry(const core_ops::Env& env, const std::filesystem::path& archive,
                                                  const std::string& entry, SharedPassword password,
                                                  const std::optional<std::filesystem::path>& folder,
                                                  const core_ops::plan::Dispatch& dispatch,
                                                  const core_ops::CancelToken& closing = {});
// Opens the extracted entry; the answer is the failure, or none once the opener started.
[[nodiscard]] std::optional<model::event::OpenFailed> open_entry(
    const core_ops::Env& env, const std::filesystem::path& archive, const std::string& entry, SharedPassword password,
    const std::optional<std::filesystem::path>& folder, const Emit& emit, const core_ops::plan::Dispatch& dispatch,
    const core_ops::CancelToken& closing = {});
// Sends Scanned, then answers with the estimates.
// Both stop early, with what they found so far, once `closing` is cancelled.
[[nodiscard]] model::event::Estimated estimate_source(const core_ops::Env& env, const std::filesystem::path& source,
                                                      const Emit& emit, const core_ops::CancelToken& closing = {});
[[nodiscard]] model::event::History read_history(const core_ops::Env& env);

}  // namespace app::backend
