/*
 * Turns the index, the sealed metadata and the portable document into TOML text through one small
 * chained writer. Each write_toml starts a fresh writer, adds its scalar keys and finishes with
 * the entry list, if it has one.
 */
#include "core-keys/records.hpp"

#include <sstream>

#include <toml++/toml.h>

namespace core_keys {
namespace {

class Writer {
 public:
  Writer& text(std::string_view key, std::string_view value) {
    // Going through a toml::value leaves the quoting and escaping to the library, so quotes,
    // backslashes and line breaks in a name survive. The key is written as it is and must be a
    // valid bare key.
    out_ << key << " = " << toml::value<std::string>(std::string(value)) << '\n';
    return *this;
  }
  Writer& integer(std::string_view key, std::int64_t value) {
    out_ << key << " = " << value << '\n';
    return *this;
  }
  // A list of tables: `entry = []` when empty, otherwise one [[entry]] table per element.
  template <class T, class WriteOne>
  Writer& entries(const std::vector<T>& list, WriteOne write_one) {
    if (list.empty()) {
      out_ << "entry = []\n";
      return *this;
    }
    for (const auto& element : list) {
      // In TOML, keys after this header belong to that table, so a top-level key written later
      // would end up inside the last entry.
      out_ << "\n[[entry]]\n";
      write_one(*this, element);
    }
    return *this;
  }
  [[nodiscard]] std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

void write_saved(Writer& w, const Saved& row) { w.text("id", row.id).text("name", row.name).integer("saved", row.saved); }

void write_entry(Writer& w, const file::Entry& e) { w.text("id", e.id).text("meta", e.meta).text("secret", e.secret); }

}  // namespace

std::string write_toml(const Form& form) { return Writer().entries(form.entry, write_saved).str(); }

std::string write_toml(const Meta& meta) { return Writer().text("name", meta.name).integer("saved", meta.saved).str(); }

std::string write_toml(const Doc& doc) {
  return Writer()
      .integer("version", doc.version)
      .text("salt", doc.salt)
      .integer("m_kib", doc.m_kib)
      .integer("t", doc.t)
      .integer("p", doc.p)
      .text("check", doc.check)
      .entries(doc.entry, write_entry)
      .str();
}

}  // namespace core_keys
