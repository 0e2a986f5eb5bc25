// Requests of the operating system in the window model: what is extracted, what goes to the
// window, and when the window quits after the extractions it was started for.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace model_os_ask_test {
namespace {

namespace fs = std::filesystem;
using app::model::Effects;
using app::model::Field;
using app::model::Model;
using app::model::Msg;
using app::model::OsAsk;
using app::model::SecretText;
using app::model::testing::ModelOn;
using app::model::testing::numbers_of;
namespace effect = app::model::effect;
namespace msg = app::model::msg;
namespace event = app::model::event;
namespace job_event = app::model::job_event;
namespace after_listing = app::model::after_listing;
namespace archive_status = app::model::archive_status;

// Two archives, a file that is none, and a folder, on the made-up file system.
void files_of(app::probe::Fake& files) {
  files.add_file("/x/a.kstx", 100);
  files.add_file("/x/b.kstx", 100);
  files.add_file("/x/notes.txt", 5);
  files.add_folder("/x/dir");
}

Msg os_ask(std::vector<fs::path> paths, bool cold, OsAsk kind = OsAsk::Extract) {
  return msg::OsAsk{std::move(paths), cold, kind};
}

Msg listed(fs::path archive) {
  return msg::Backend{event::Listed{std::move(archive), app::model::Listing{{}, std::nullopt}}};
}

Msg job_ended(std::uint64_t id, bool ok) {
  core_ops::Report report;
  report.op = core_ops::Op::Extract;
  if (ok) {
    report.status = core_ops::status::Ok{};
  } else {
    report.status = core_ops::status::Failed{core_ops::Notice{core_log::LogLevel::Fatal, "x", "x", std::nullopt},
                                             core_ops::FailKind::Damaged};
  }
  return msg::Backend{event::Job{id, job_event::Finished{std::move(report)}}};
}

bool quits(const Effects& effects) {
  return std::any_of(effects.begin(), effects.end(),
                     [](const auto& effect) { return std::holds_alternative<effect::Quit>(effect); });
}

// Each message in turn; the effects of all of them.
Effects run_all(Model& model, std::vector<std::function<Msg()>> messages) {
  Effects all;
  for (const auto& make : messages) {
    Effects out = model.update(make());
    all.insert(all.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  }
  return all;
}

TEST(ModelOsAsk, TwoColdArchivesAreExtractedAndTheWindowQuitsOnceAfterBoth) {
  ModelOn made;
  files_of(made.files);
  Model& model = made.model;

  const Effects asked = model.update(os_ask({"/x/a.kstx", "/x/b.kstx"}, true));
  // The first is shown and listed, the second is extracted at once.
  EXPECT_EQ(numbers_of(asked), (std::vector<std::size_t>{17, 0, 7}));
  EXPECT_EQ(model.os_paths, (std::vector<fs::path>{"/x/a.kstx", "/x/b.kstx"}));
  EXPECT_TRUE(model.quit_when_done);
  ASSERT_TRUE(model.archive);
  EXPECT_TRUE(std::holds_alternative<after_listing::Extract>(model.archive->after_listing));
  ASSERT_EQ(model.jobs.size(), 1u);
  EXPECT_TRUE(std::get<effect::Run>(asked[2]).spec.deliver.fresh);

  EXPECT_FALSE(quits(model.update(listed("/x/a.kstx"))));
  ASSERT_EQ(model.jobs.size(), 2u);  // the first archive's extraction
  EXPECT_FALSE(quits(model.update(job_ended(1, true))));
  const Effects last = model.update(job_ended(2, true));
  EXPECT_EQ(std::count_if(last.begin(), last.end(),
                          [](const auto& effect) { return std::holds_alternative<effect::Quit>(effect); }),
            1);
  EXPECT_TRUE(model.os_paths.empty());
  EXPECT_FALSE(model.quit_when_done);
}

TEST(ModelOsAsk, TheWindowStays) {
  struct Case {
    const char* name;
    std::function<void(Model&)> before;  // what the window had before the request
    bool cold;
    bool second_ok;
  };
  const Case cases[] = {
      {"an extraction fails", nullptr, true, false},
      {"the cold period has passed", nullptr, false, true},
      {"an archive was open",
       [](Model& model) { model.archive = app::model::testing::listed_view("/x/other.kstx", {}); }, true, true},
      {"a job was in the list",
       [](Model& model) {
         Effects ignored;
         model.run_on_archive(core_ops::Op::Undo, ignored);
         model.jobs[0].state = app::jobs::job_state::Done{};
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    if (c.before) c.before(model);
    const std::uint64_t first = model.last_job_id + 1;
    const Effects all = run_all(model, {[&] { return os_ask({"/x/a.kstx", "/x/b.kstx"}, c.cold); },
                                        [] { return listed("/x/a.kstx"); },
                                        [&] { return job_ended(first, true); },
                                        [&] { return job_ended(first + 1, c.second_ok); }});
    EXPECT_FALSE(quits(all));
    EXPECT_TRUE(model.os_paths.empty());
    EXPECT_FALSE(model.quit_when_done);
  }
}

TEST(ModelOsAsk, WhatIsNotExtracted) {
  {
    // Open with a wizard open: the archive joins the wizard as a source.
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/dir"}, {});
    const Effects out = model.update(os_ask({"/x/a.kstx"}, true, OsAsk::Open));
    EXPECT_TRUE(out == (Effects{effect::Estimate{"/x/dir"}, effect::Estimate{"/x/a.kstx"}}));
    ASSERT_EQ(model.wizard->sources.size(), 2u);
    EXPECT_TRUE(model.os_paths.empty());
    EXPECT_FALSE(model.archive.has_value());
  }
  {
    // Extract as asked even with a wizard open, but never quit over it.
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/dir"}, {});
    EXPECT_EQ(numbers_of(model.update(os_ask({"/x/a.kstx"}, true, OsAsk::Extract))), (std::vector<std::size_t>{17, 0}));
    EXPECT_EQ(model.os_paths, std::vector<fs::path>{"/x/a.kstx"});
    EXPECT_FALSE(model.quit_when_done);
  }
  {
    // No archive among the paths: the window takes them as dropped files.
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    const Effects out = model.update(os_ask({"/x/notes.txt"}, true, OsAsk::Extract));
    EXPECT_TRUE(out == Effects{effect::Estimate{"/x/notes.txt"}});
    EXPECT_TRUE(model.wizard.has_value());
    EXPECT_TRUE(model.os_paths.empty());
  }
  {
    // Compress goes to the wizard whatever the paths are.
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    const Effects out = model.update(os_ask({"/x/a.kstx", "/x/dir"}, true, OsAsk::Compress));
    EXPECT_TRUE(out == (Effects{effect::Estimate{"/x/a.kstx"}, effect::Estimate{"/x/dir"}}));
    EXPECT_TRUE(model.os_paths.empty());
  }
  {
    // An archive with other paths: the archive is extracted, the others go to the wizard, and
    // the window stays for them.
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    const Effects out = model.update(os_ask({"/x/notes.txt", "/x/a.kstx"}, true, OsAsk::Open));
    EXPECT_EQ(numbers_of(out), (std::vector<std::size_t>{17, 0, 6}));
    EXPECT_EQ(model.os_paths, std::vector<fs::path>{"/x/a.kstx"});
    EXPECT_FALSE(model.quit_when_done);
    ASSERT_TRUE(model.wizard);
    EXPECT_EQ(model.wizard->sources[0].path, fs::path("/x/notes.txt"));
  }
}

// ---------------------------------------------------------------------------------------------
// The user's work keeps the window

TEST(ModelOsAsk, ALockedArchiveUnlockedByTheUserDoesNotQuit) {
  ModelOn made;
  files_of(made.files);
  made.files.add_file("/x/a.kstx", 100).needs_password = true;
  Model& model = made.model;

  const Effects asked = model.update(os_ask({"/x/a.kstx"}, true));
  EXPECT_TRUE(asked == (Effects{effect::ClearPreview{}, effect::Focus{Field::ArchivePassword}}));
  EXPECT_TRUE(std::holds_alternative<archive_status::Locked>(model.archive->status));
  EXPECT_FALSE(model.quit_when_done);  // the window asks the user something: it stays

  const Effects all = run_all(model, {[] { return msg::ArchivePassword{SecretText("pw")}; },
                                      [] { return msg::Unlock{}; }, [] { return listed("/x/a.kstx"); },
                                      [] { return job_ended(1, true); }});
  ASSERT_EQ(model.jobs.size(), 1u);
  EXPECT_FALSE(quits(all));
  EXPECT_TRUE(model.os_paths.empty());
}

TEST(ModelOsAsk, WorkTheUserStartsKeepsTheWindow) {
  struct Case {
    const char* name;
    std::function<Effects(Model&)> meanwhile;  // while the extraction runs
  };
  const Case cases[] = {
      {"a job for another path",
       [](Model& model) {
         Effects out;
         model.run_on_archive(core_ops::Op::Undo, out);
         return out;
       }},
      {"the wizard, closed again",
       [](Model& model) {
         Effects out = model.update(msg::Dropped{{"/x/notes.txt"}});
         const Effects closed = model.update(msg::Wizard{app::model::wizard_msg::Close{}});
         out.insert(out.end(), closed.begin(), closed.end());
         return out;
       }},
      {"the picker",
       [](Model& model) {
         // As an action opens it: within a message.
         model.open_picker(app::picker::Mode::Files);
         Effects out = model.update(msg::Picker{app::model::picker_msg::Toggle{0}});
         const Effects closed = model.update(msg::Picker{app::model::picker_msg::Close{}});
         out.insert(out.end(), closed.begin(), closed.end());
         return out;
       }},
      {"another archive", [](Model& model) { return model.update(msg::Dropped{{"/x/b.kstx"}}); }},
      {"a confirmation the job asks",
       [](Model& model) {
         Effects out = model.update(msg::Backend{event::Job{1, job_event::NeedsConfirm{}}});
         const Effects answered = model.update(msg::Confirm{1});
         out.insert(out.end(), answered.begin(), answered.end());
         return out;
       }},
      {"a collision the job asks",
       [](Model& model) {
         return model.update(msg::Backend{event::Job{1, job_event::AskCollision{"a.txt", 0}}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    files_of(made.files);
    Model& model = made.model;
    ASSERT_FALSE(quits(model.update(os_ask({"/x/a.kstx"}, true))));
    ASSERT_FALSE(quits(model.update(listed("/x/a.kstx"))));
    ASSERT_TRUE(model.quit_when_done);
    ASSERT_EQ(model.jobs.size(), 1u);
    EXPECT_FALSE(quits(c.meanwhile(model)));
    EXPECT_FALSE(model.quit_when_done);
    EXPECT_FALSE(quits(model.update(job_ended(1, true))));
  }
}

TEST(ModelOsAsk, SuccessWhileAnotherJobRunsDoesNotQuit) {
  ModelOn made;
  files_of(made.files);
  Model& model = made.model;
  ASSERT_FALSE(quits(model.update(os_ask({"/x/a.kstx"}, true))));
  ASSERT_FALSE(quits(model.update(listed("/x/a.kstx"))));
  // A test of the same archive, queued behind its extraction: work on what the system asked
  // for, so the request still stands, but the window never quits over it.
  Effects queued;
  model.run_on_archive(core_ops::Op::Test, queued);
  ASSERT_EQ(model.jobs.size(), 2u);
  EXPECT_TRUE(model.quit_when_done);
  const Effects done = model.update(job_ended(1, true));
  EXPECT_FALSE(quits(done));
  EXPECT_TRUE(model.os_paths.empty());
  EXPECT_FALSE(model.quit_when_done);
  // Nor when that job ends.
  EXPECT_FALSE(quits(model.update(job_ended(2, true))));
}

TEST(ModelOsAsk, QuietSavedPasswordStillQuits) {
  // A password found among the saved ones asks the user nothing: the window may still quit.
  ModelOn made;
  files_of(made.files);
  auto& entry = made.files.add_file("/x/a.kstx", 100);
  entry.needs_password = true;
  entry.archive_id = app::probe::ArchiveId{1};
  Model& model = made.model;
  const Effects asked = model.update(os_ask({"/x/a.kstx"}, true));
  EXPECT_EQ(numbers_of(asked), (std::vector<std::size_t>{17, 31}));
  EXPECT_TRUE(model.quit_when_done);
  const auto password =
      std::make_shared<const core_crypto::Password>(core_crypto::Password::create("pw").value());
  const Effects all = run_all(model, {[&] {
                                        return msg::Backend{event::SavedPassword{
                                            "/x/a.kstx", app::model::saved_password::Saved{password}}};
                                      },
                                      [] { return listed("/x/a.kstx"); }, [] { return job_ended(1, true); }});
  EXPECT_TRUE(quits(all));
}

}  // namespace
}  // namespace model_os_ask_test
