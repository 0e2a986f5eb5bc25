#pragma once

// Folders and links of an extraction: folders are made or merged as their entries come,
// links only after every file is written (a hard link needs its file, and a symbolic link made
// early could be followed by a later write), folder times last of all.

#include "core-ops/extract/context.hpp"

#include <span>
#include <string_view>

namespace core_ops::extract {

// Creates or merges one folder and reports it.
void extract_dir(ExtractCtx& ex, Notes& notes, const Entry& entry, const RelPath& parent, std::string_view path_text);

void make_hard_links(ExtractCtx& ex, std::span<const HardLinkJob> jobs);
void make_symlinks(ExtractCtx& ex, std::span<const SymlinkJob> jobs);

// The folders' metadata, the deepest first, so that every folder can still be reached while
// what it holds gets its own; folder times come last of all, after every file and link.
void restore_dir_metas(ExtractCtx& ex);

}  // namespace core_ops::extract
