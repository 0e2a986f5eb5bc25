/*
 * Pins the mapping from helper codes to client errors and the exact Ukrainian wording of both
 * error types, so any change of text in the implementation has to be repeated here. Tables of
 * cases cover the code mappings and the client's own failures, and single checks cover equality
 * and protocol errors. The exit status test forks real children instead of building status values
 * by hand.
 */
#include "foreign/error.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace foreign {
namespace {

using proto::ErrorCode;
using Kind = ForeignError::Kind;

// Every code gets the same frame, so differences between results come from the code alone. "rar"
// should surface only in the EncryptedUnsupported text, and no compression method is given.
proto::ErrorFrame fatal(ErrorCode code) { return proto::ErrorFrame{code, 4, "the helper's detail", "rar"}; }

// Every code a fatal frame can carry: the error it becomes, its text and its most specific text.
TEST(ForeignErrorFromFatal, MapsAllTwelveCodes) {
  struct Case {
    ErrorCode code;
    Kind kind;
    std::string display;
    std::string raw;
  };
  const std::string detail = "the helper's detail";
  // Ten rows expect the helper's detail as the raw text. ResourceLimit and Protocol expect the
  // display text again: the first drops the detail, the second already has it inside its sentence.
  const std::vector<Case> cases = {
      {ErrorCode::UnsupportedFormat, Kind::Unsupported, "формат не підтримується", detail},
      {ErrorCode::EncryptedUnsupported, Kind::EncryptedUnsupported, "зашифровані архіви rar не підтримуються", detail},
      {ErrorCode::NeedsPassword, Kind::NeedsPassword, "потрібен пароль", detail},
      {ErrorCode::WrongPassword, Kind::WrongPassword, "невірний пароль", detail},
      {ErrorCode::Corrupt, Kind::Corrupt, "архів пошкоджено", detail},
      {ErrorCode::ReadError, Kind::ReadError, "помилка читання архіву", detail},
      {ErrorCode::ResourceLimit, Kind::Limit, "перевищено межу: памʼять процесу читання",
       "перевищено межу: памʼять процесу читання"},
      {ErrorCode::Protocol, Kind::Protocol, "порушено протокол обміну: " + detail, "порушено протокол обміну: " + detail},
      {ErrorCode::Sandbox, Kind::Sandbox, "не вдалося обмежити права процесу читання", detail},
      {ErrorCode::Internal, Kind::Internal, "внутрішня помилка процесу читання", detail},
      {ErrorCode::UnsupportedFeature, Kind::FeatureUnsupported, "можливість формату не підтримується", detail},
      {ErrorCode::WriteError, Kind::WriteFailed, "не вдалося записати архів", detail},
  };
  for (const auto& c : cases) {
    // Adds the row's text to a failure message, since the expectations below share the same source
    // lines for every row. EXPECT rather than ASSERT lets the remaining rows run.
    SCOPED_TRACE(c.display);
    const auto error = ForeignError::from_fatal(fatal(c.code));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(error.raw(), c.raw);
  }
}

// Compares whole errors through the defaulted equality, so it fails as soon as `from_fatal` starts
// to store the detail or the format for this code, even if both texts stay the same.
TEST(ForeignErrorFromFatal, ResourceLimitIgnoresDetailAndFormat) {
  auto other = fatal(ErrorCode::ResourceLimit);
  other.detail = "something else";
  other.format = "";
  EXPECT_EQ(ForeignError::from_fatal(other), ForeignError::from_fatal(fatal(ErrorCode::ResourceLimit)));
}

TEST(ForeignError, DisplaysAndRawTextsOfTheClientsOwnFailures) {
  struct Case {
    ForeignError error;
    std::string display;
    std::string raw;
  };
  const auto pipe = std::make_error_code(std::errc::broken_pipe);
  // The wording of a system error belongs to the platform, so the expected strings are built from
  // `message()` rather than written out.
  const std::string pipe_text = pipe.message();
  // The crash is the only row whose two texts differ: the status goes into the display text and
  // the stderr tail is the raw one. The others reach the default branch of `raw`, which returns
  // the display text.
  const std::vector<Case> cases = {
      {ForeignError::helper_missing("/opt/kx/kestrix-foreign"),
       "немає програми читання чужих форматів: /opt/kx/kestrix-foreign",
       "немає програми читання чужих форматів: /opt/kx/kestrix-foreign"},
      {ForeignError::io(Kind::Start, pipe), "не вдалося запустити процес читання: " + pipe_text,
       "не вдалося запустити процес читання: " + pipe_text},
      {ForeignError::io(Kind::Open, pipe), "не вдалося відкрити архів: " + pipe_text, "не вдалося відкрити архів: " + pipe_text},
      {ForeignError::limit(LimitKind::total(1000)), "перевищено межу: сумарний обсяг 1000 Б",
       "перевищено межу: сумарний обсяг 1000 Б"},
      {ForeignError::limit(LimitKind::entry(20)), "перевищено межу: обсяг запису 20 Б", "перевищено межу: обсяг запису 20 Б"},
      {ForeignError::limit(LimitKind::count(3)), "перевищено межу: кількість записів 3", "перевищено межу: кількість записів 3"},
      {ForeignError::timeout(600), "перевищено час обробки 600 с", "перевищено час обробки 600 с"},
      {ForeignError::crashed("сигнал 9 (SIGKILL)", "tail of stderr"), "процес читання завершився аварійно: сигнал 9 (SIGKILL)",
       "tail of stderr"},
      {ForeignError::io(Kind::Channel, pipe), "канал з процесом читання: " + pipe_text, "канал з процесом читання: " + pipe_text},
      {ForeignError::io(Kind::TargetWrite, pipe), "запис результату: " + pipe_text, "запис результату: " + pipe_text},
      {ForeignError::cancelled(), "скасовано", "скасовано"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.raw(), c.raw);
  }
}

TEST(ForeignError, FromProtoKeepsIoErrorsAndWrapsTheRest) {
  const auto pipe = std::make_error_code(std::errc::broken_pipe);
  const auto channel = ForeignError::from_proto(proto::ProtoError::io(pipe));
  // The kind and the code are both checked, because the caller needs the original
  // `std::error_code` and not just its message.
  EXPECT_EQ(channel.kind(), Kind::Channel);
  EXPECT_EQ(channel.io_error(), pipe);

  // One byte over the limit, 1048577 against 1048576. The protocol error's own text must appear
  // unchanged after the client's prefix.
  const auto too_large = ForeignError::from_proto(proto::ProtoError::too_large(1048577, 1048576));
  EXPECT_EQ(too_large.kind(), Kind::Protocol);
  EXPECT_EQ(too_large.display(), "порушено протокол обміну: кадр 1048577 Б більший за межу 1048576 Б");
  EXPECT_EQ(ForeignError::from_proto(proto::ProtoError::truncated()).display(), "порушено протокол обміну: кадр обірвано");
}

TEST(EntryProblem, FromCodeAndDisplays) {
  using P = EntryProblem::Kind;
  struct Case {
    ErrorCode code;
    P kind;
    std::string display;
  };
  // Four codes share Helper, so their rows expect the same text. UnsupportedFeature expects the
  // general sentence because `from_code` has no frame to take a method name from.
  const std::vector<Case> cases = {
      {ErrorCode::UnsupportedFormat, P::Helper, "помилка процесу читання"},
      {ErrorCode::EncryptedUnsupported, P::EncryptedUnsupported, "зашифровані записи цього формату не підтримуються"},
      {ErrorCode::NeedsPassword, P::NeedsPassword, "потрібен пароль"},
      {ErrorCode::WrongPassword, P::WrongPassword, "невірний пароль"},
      {ErrorCode::Corrupt, P::Corrupt, "запис пошкоджено"},
      {ErrorCode::ReadError, P::ReadError, "помилка читання"},
      {ErrorCode::ResourceLimit, P::OutOfMemory, "не вистачило памʼяті процесу читання"},
      {ErrorCode::Protocol, P::Helper, "помилка процесу читання"},
      {ErrorCode::Sandbox, P::Helper, "помилка процесу читання"},
      {ErrorCode::Internal, P::Helper, "помилка процесу читання"},
      {ErrorCode::UnsupportedFeature, P::FeatureUnsupported, "можливість формату не підтримується"},
      {ErrorCode::WriteError, P::Rejected, "запис не прийнято"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const auto problem = EntryProblem::from_code(c.code);
    EXPECT_EQ(problem.kind(), c.kind);
    EXPECT_EQ(problem.display(), c.display);
  }
  const auto pipe = std::make_error_code(std::errc::broken_pipe);
  // `from_code` never yields the five kinds checked from here on, so they are built directly. 4096
  // must appear in the text as a plain byte count.
  EXPECT_EQ(EntryProblem::too_large(4096).display(), "запис більший за 4096 Б");
  EXPECT_EQ(EntryProblem(P::LongerThanDeclared).display(), "вміст довший за заявлений розмір");
  EXPECT_EQ(EntryProblem(P::ShorterThanDeclared).display(), "вміст коротший за заявлений розмір");
  EXPECT_EQ(EntryProblem::write(pipe).display(), "помилка запису: " + pipe.message());
  EXPECT_EQ(EntryProblem::source(pipe).display(), "джерело: " + pipe.message());
}

// Real process ends, as waitpid reports them.
TEST(ExitStatusText, GivesTheCodeOrTheSignalWithItsName) {
  // Runs the body in a forked child and returns the status the parent collects. The body must end
  // the process: if it returned, the child would carry on as a second copy of the test program.
  auto status_of = [](auto child_body) {
    const pid_t pid = ::fork();
    if (pid == 0) child_body();
    // If waitpid failed, the status would stay 0, which on Linux reads as "код виходу 0" and
    // matches none of the expectations below.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  // `_exit` rather than `exit`, so the child neither runs the exit handlers nor flushes the output
  // buffers it inherited from the test program.
  EXPECT_EQ(exit_status_text(status_of([] { ::_exit(3); })), "код виходу 3");
  // SIGKILL cannot be caught or ignored, so the `_exit(0)` after it is not reached.
  EXPECT_EQ(exit_status_text(status_of([] {
              ::raise(SIGKILL);
              ::_exit(0);
            })),
            "сигнал 9 (SIGKILL)");
  // SIGTERM ends the child only under its default action. If it were ignored, `_exit(0)` would run
  // and the text would be "код виходу 0", failing the check instead of letting the child run on.
  EXPECT_EQ(exit_status_text(status_of([] {
              ::raise(SIGTERM);
              ::_exit(0);
            })),
            "сигнал 15 (SIGTERM)");
}

}  // namespace
}  // namespace foreign
