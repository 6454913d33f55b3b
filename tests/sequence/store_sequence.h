// A randomized, seeded sequence of whole-program operations against a
// temporary home, and the promise checked after every step: each file the
// user had exists exactly once, on the desktop (or where it was added from),
// in the bin after it was binned, or in the store under a path a fence record
// names; no record's origin lies inside the data folder; fences.json parses.
//
// Used in two ways: in the test process itself (every operation through the
// bridge table, restarts in between), and by a child program that runs the
// same operations until the test kills it.
#pragma once

#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/quillet_app.h"

namespace quillet::sequence {

// The temporary home. HOME and the data folder are both reached through
// links, the desktop has two folders, and there is a bin and a folder
// elsewhere on the disk.
struct World {
  explicit World(std::string root);

  std::string root;
  std::string real_home, home;  // home is a link to real_home
  std::string desktop, public_desktop, elsewhere, bin;
  std::string real_data, data;  // data is a link to real_data

  // Points HOME and XDG_CONFIG_HOME here (the process's environment).
  void enter() const;
  // The user's files: every one holds a text no other file holds. Returns
  // those texts and, for links, their targets.
  void populate(std::mt19937& rng);
  std::unique_ptr<QuilletApp> start() const;

  std::set<std::string> originals;   // texts that must exist exactly once
  std::set<std::string> link_targets;  // links that must exist exactly once
  // Texts that may exist at most once (files the child wrote and may have
  // been killed before creating); read back from a file in the root.
  std::set<std::string> declared() const;
  void declare(const std::string& text) const;
};

// What is wrong, or none. Reads fences.json from the disk: what a crash at
// this moment would leave is what must hold.
std::optional<std::string> check(const World& w);

// One random operation; a line describing it (for the failure report).
// `copies` allows operations that copy files (the copies are relabelled so
// each text stays unique); the killed child has none, since a kill between
// copying and relabelling would leave two files with one text.
std::string random_step(QuilletApp& app, World& w, std::mt19937& rng, bool copies);

}  // namespace quillet::sequence
