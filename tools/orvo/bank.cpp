/*
 * Turns the TOML text of a patch bank into a Bank, and writes a Bank back as such text. Parsing
 * starts from defaults, lays the built-in starter bank over them when the text asks for it, and
 * then reads the text's own keys on top, so what a file leaves out keeps its earlier value. Tables
 * that refer to patches wait until the patches have been read. The first error ends the reading
 * with false and a message that names path and line, and the Bank may then be partly filled;
 * warnings are collected and do not stop it.
 */
#include "orvo/bank.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "format/params.h"
#include "orvo/input_file.h"
#include "orvo/nearest_name.h"
#include "orvo/starter_bank.h"
#include "orvo/utf8.h"

namespace orvo::tool {
namespace {

// The keys that BankReader::read accepts at the top level. The list also feeds the spelling
// suggestions and lets misplaced recognise a top-level key under a table header, so a key added to
// read belongs here too.
constexpr std::string_view kTopKeys[] = {"midi",     "ticksPerBeat", "globals",  "patch",    "programs", "speech",
                                         "title",    "bank",         "controls", "loudness", "programMap", "channels",
                                         "drums",    "singer"};
// Patch keys that are not in the parameter table; they are offered as suggestions beside the
// parameter names.
constexpr std::string_view kPatchExtraKeys[] = {"name", "polyphony", "routes"};
constexpr std::string_view kRouteKeys[] = {"source", "amount", "destination"};

// Reads one text and is then used up: the patch names seen and the tables put aside stay in its
// fields. The starter bank goes through a reader of its own, so its patch names do not count as
// duplicates when the tune file's reader meets them again.
class BankReader {
 public:
  BankReader(const std::string& path, std::vector<std::string>& warnings) : path_(path), warnings_(warnings) {}

  // Reads `root` over `bank`, which holds the defaults or the bank it builds on.
  bool read(const toml::table& root, Bank& bank, bool needMidi) {
    bool haveMidi = false;
    for (auto&& [key, node] : root) {
      std::string_view name = key.str();
      if (name == "bank") {
        // Taken by parseBank before the rest.
      } else if (name == "controls") {
        if (!node.is_string() || (node.as_string()->get() != "standard" && node.as_string()->get() != "as written"))
          return fail(key, "\"standard\" or \"as written\" is expected");
        bank.standardControls = node.as_string()->get() == "standard";
      } else if (name == "loudness") {
        // Only false turns levelling off; true is neither false nor a number and ends in the error
        // below.
        if (node.is_boolean() && !node.as_boolean()->get()) {
          bank.levelled = false;
        } else if (node.is_number()) {
          double v = node.is_integer() ? static_cast<double>(node.as_integer()->get()) : node.as_floating_point()->get();
          // Written as a negated range test so that nan, which TOML allows as a float, is refused
          // too: each comparison with it is false.
          if (!(v >= -60.0 && v <= 0.0)) return fail(key, "a loudness in LUFS from -60 to 0 is expected");
          bank.levelled = true;
          bank.loudness = v;
        } else {
          return fail(key, "a loudness in LUFS (e.g. -14), or false to keep the master as written, is expected");
        }
      } else if (name == "singer") {
        int64_t v = 0;
        if (!integer(key, node, 1, 16, v)) return false;
        // The file counts channels from 1 and the bank from 0, so singer = 16 is stored as 15.
        bank.singer = static_cast<int>(v - 1);
      } else if (name == "programMap" || name == "channels" || name == "drums") {
        if (!node.is_table()) return fail(key, "a table is expected");
        // Put aside because these tables name patches, and the loop may reach them before the
        // [[patch]] tables. The pointers lead into root, which outlives this call.
        deferred_.push_back({&key, node.as_table()});
      } else if (name == "midi") {
        if (!node.is_string() || node.as_string()->get().empty())
          return fail(key, "the MIDI file's name, a non-empty string, is expected");
        bank.midi = node.as_string()->get();
        haveMidi = true;
      } else if (name == "ticksPerBeat") {
        int64_t v = 0;
        // The lower limit of 1 keeps 0 free, which writeBank takes as "not set".
        if (!integer(key, node, 1, 0x7FFF, v)) return false;
        bank.ticksPerBeat = static_cast<uint32_t>(v);
      } else if (name == "title") {
        // Only the type is checked; the text is not stored in the bank.
        if (!node.is_string()) return fail(key, "a string is expected");
      } else if (name == "globals") {
        if (!node.is_table()) return fail(key, "a table of global parameters is expected");
        if (!readGlobals(*node.as_table(), bank)) return false;
      } else if (name == "patch") {
        if (!node.is_array_of_tables()) return fail(key, "patches are written as [[patch]] tables");
        for (auto& element : *node.as_array())
          if (!readPatch(*element.as_table(), bank)) return false;
      } else if (name == "programs") {
        if (!node.is_table()) return fail(key, "a table of channel = program is expected");
        // Read after the loop, since its values are checked against the finished list of patches.
        programsNode_ = node.as_table();
      } else if (name == "speech") {
        if (!readSpeech(key, node, bank)) return false;
      } else if (findParam(globalParams(), name) >= 0) {
        // A global parameter's name at the top level is known but in the wrong place, so the
        // message points to its table and offers no spelling.
        return fail(key, "global parameters belong in the [globals] table");
      } else {
        return unknownKey(key, "key", kTopKeys);
      }
    }
    // The starter bank is read with needMidi false, as it belongs to no tune. There is no key to
    // point at, so the error gives the line where the root table begins.
    if (!haveMidi && needMidi)
      return failAt(root.source().begin.line, "midi", "missing: the bank must name its MIDI file");
    if (programsNode_ && !readPrograms(*programsNode_, bank)) return false;
    // All patches are in place by now, so a table may name a patch that is written below it in the
    // file.
    for (auto [key, table] : deferred_) {
      bool ok = key->str() == "programMap" ? readProgramMap(*table, bank)
                : key->str() == "channels" ? readChannels(*table, bank)
                                           : readDrums(*table, bank);
      if (!ok) return false;
    }
    return true;
  }

  std::string error;

 private:
  // Returns false in each case, so that a reader can report and leave in one statement, return
  // fail(...).
  bool failAt(uint32_t line, std::string_view key, const std::string& what) {
    error = path_ + ":" + std::to_string(line) + ": key '" + std::string(key) + "': " + what;
    return false;
  }
  bool fail(const toml::key& key, const std::string& what) { return failAt(key.source().begin.line, key.str(), what); }
  void warn(const toml::key& key, const std::string& what) {
    warnings_.push_back(path_ + ":" + std::to_string(key.source().begin.line) + ": key '" + std::string(key.str()) +
                        "': " + what);
  }

  template <size_t N>
  bool unknownKey(const toml::key& key, const char* kind, const std::string_view (&extra)[N],
                  std::span<const ParamInfo> params = {}) {
    // The candidates are the fixed keys of the table plus the names in params, which is empty for
    // tables without parameters. When nearestName finds nothing, the message goes without a
    // suggestion.
    std::vector<std::string_view> candidates(std::begin(extra), std::end(extra));
    for (const ParamInfo& p : params) candidates.push_back(p.name);
    std::string what = std::string("unknown ") + kind;
    std::string near = nearestName(key.str(), candidates);
    if (!near.empty()) what += "; did you mean '" + near + "'?";
    return fail(key, what);
  }

  // A key that TOML has put into `table` because it was written after that
  // table's header: true, with the error naming the table it belongs to.
  bool misplaced(const toml::key& key, const std::string& table) {
    // With ticksPerBeat = 480 written below [drums], TOML yields drums.ticksPerBeat; the name is
    // found among the top-level keys and the message says where it belongs.
    const std::string_view name = key.str();
    std::string home;
    if (std::find(std::begin(kTopKeys), std::end(kTopKeys), name) != std::end(kTopKeys))
      home = "at the top of the file, before the first [table]";
    else if (findParam(globalParams(), name) >= 0)
      home = "in the [globals] table";
    else if (findParam(patchParams(), name) >= 0 || name == "name" || name == "polyphony" || name == "routes")
      home = "in a [[patch]] table";
    // The name has no home elsewhere. No error is set, and the caller goes on with its own checks.
    if (home.empty()) return false;
    fail(key, "written below the " + table + " header, so TOML reads it as part of that table; it belongs " + home);
    return true;
  }

  bool integer(const toml::key& key, const toml::node& node, int64_t low, int64_t high, int64_t& value) {
    if (!node.is_integer())
      return fail(key, "a whole number " + std::to_string(low) + ".." + std::to_string(high) + " is expected");
    // Assigned before the range check, so after a failure value may hold a number outside the
    // range; callers use it only on success.
    value = node.as_integer()->get();
    if (value < low || value > high)
      return fail(key, std::to_string(value) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    return true;
  }

  // A parameter byte: a number in the range the parameter table gives
  // (0..127), a mode name, or for flags true / false.
  bool paramValue(const toml::key& key, const toml::node& node, const ParamInfo& info, uint8_t& out) {
    if (node.is_boolean()) {
      // true and false are for flags alone; a named or numeric parameter has to say which value it
      // means.
      if (info.kind != ParamKind::Flag) return fail(key, "a number is expected, not true or false");
      out = node.as_boolean()->get() ? 1 : 0;
      return true;
    }
    if (node.is_string()) {
      const std::string& s = node.as_string()->get();
      if (info.kind != ParamKind::Named) return fail(key, "a number is expected, not the text \"" + s + "\"");
      int v = findModeName(info, s);
      if (v >= 0) {
        // The stored byte is the value that findModeName gives for the name, the same one
        // writeValue uses as an index to get the name back.
        out = static_cast<uint8_t>(v);
        return true;
      }
      std::vector<std::string_view> names(info.names.begin(), info.names.end());
      std::string what = "unknown value \"" + s + "\"";
      std::string near = nearestName(s, names);
      if (!near.empty()) what += "; did you mean \"" + near + "\"?";
      what += " (values:";
      for (size_t i = 0; i < names.size(); ++i) what += std::string(i ? ", " : " ") + std::string(names[i]);
      return fail(key, what + ")");
    }
    int64_t v = 0;
    // Floats end here as well: 64.0 is refused although its value is whole.
    if (!node.is_integer()) {
      std::string what = "a whole number 0..127";
      if (info.kind == ParamKind::Named) what += " or a value name";
      if (info.kind == ParamKind::Flag) what += " or true / false";
      return fail(key, what + " is expected");
    }
    // Numbers are accepted for each kind of parameter, named modes and flags included, up to the
    // maximum in that parameter's entry.
    if (!integer(key, node, 0, info.maximum, v)) return false;
    out = static_cast<uint8_t>(v);
    return true;
  }

  // The index of a name in globalParams() is also its index in bank.globals, so the order of that
  // table fixes the layout. Globals that are not mentioned keep the default or the starter bank's
  // value.
  bool readGlobals(const toml::table& table, Bank& bank) {
    for (auto&& [key, node] : table) {
      int index = findParam(globalParams(), key.str());
      if (index < 0) {
        // A name known in another place is reported as misplaced before spelling is considered,
        // since a suggestion would only repeat the same word.
        if (findParam(patchParams(), key.str()) >= 0 || std::find(std::begin(kTopKeys), std::end(kTopKeys),
                                                                  key.str()) != std::end(kTopKeys)) {
          misplaced(key, "[globals]");
          return false;
        }
        return unknownKey(key, "global parameter", kTopKeys, globalParams());
      }
      if (!paramValue(key, node, globalParams()[index], bank.globals[index])) return false;
    }
    return true;
  }

  // Builds the patch on its own and puts it into the bank only once it is complete. It starts from
  // the parameter defaults even when it replaces a starter patch of the same name, so nothing of
  // the old patch is carried over.
  bool readPatch(const toml::table& table, Bank& bank) {
    TunePatch patch;
    for (size_t i = 0; i < patch.params.size(); ++i) patch.params[i] = patchParams()[i].defaultValue;
    patch.polyphony = 8;
    bool haveName = false;
    // The number the patch would get if it were appended; used in messages only.
    const std::string program = "program " + std::to_string(bank.patches.size());
    for (auto&& [key, node] : table) {
      std::string_view name = key.str();
      if (name == "name") {
        if (!node.is_string() || node.as_string()->get().empty()) return fail(key, "a non-empty string is expected");
        patch.name = node.as_string()->get();
        haveName = true;
      } else if (name == "polyphony") {
        int64_t v = 0;
        if (!integer(key, node, 1, 255, v)) return false;
        patch.polyphony = static_cast<uint8_t>(v);
      } else if (name == "routes") {
        if (!node.is_array()) return fail(key, "an array of { source, amount, destination } tables is expected");
        for (auto& element : *node.as_array()) {
          if (!element.is_table())
            return failAt(element.source().begin.line, "routes",
                          "each route is a table { source = ..., amount = ..., destination = ... }");
          TuneRoute route;
          if (!readRoute(*element.as_table(), route)) return false;
          patch.routes.push_back(route);
        }
        // Counted once the whole array has been read: 255 routes pass, 256 do not.
        if (patch.routes.size() > 255) return fail(key, std::to_string(patch.routes.size()) + " routes, at most 255");
      } else {
        int index = findParam(patchParams(), name);
        if (index < 0) {
          if (findParam(globalParams(), name) >= 0 ||
              std::find(std::begin(kTopKeys), std::end(kTopKeys), name) != std::end(kTopKeys)) {
            // The name may not have been read yet when the misplaced key turns up; the message
            // then falls back on the program number.
            misplaced(key, "[[patch]] (" + (patch.name.empty() ? program : "\"" + patch.name + "\"") + ")");
            return false;
          }
          return unknownKey(key, "patch parameter", kPatchExtraKeys, patchParams());
        }
        if (!paramValue(key, node, patchParams()[index], patch.params[index])) return false;
      }
    }
    if (!haveName) return failAt(table.source().begin.line, "name", "missing in the patch of " + program);
    // The set holds only names from the text being read. A name used twice there is an error,
    // while one that matches a patch of the base bank is allowed and replaces that patch below.
    if (!namesHere_.insert(patch.name).second)
      return failAt(table.source().begin.line, "name", "\"" + patch.name + "\" names two patches");
    // Replacing in place keeps the patch's index, and with it the program number and the map
    // entries that already point to it.
    for (TunePatch& other : bank.patches)
      if (other.name == patch.name) {  // a patch of the bank this one builds on
        other = std::move(patch);
        return true;
      }
    // Tested after the replacement loop, so a full bank still accepts new versions of its patches.
    // The patch appended at size 127 gets the last index, 127.
    if (bank.patches.size() == 128)
      return failAt(table.source().begin.line, "patch", "more than 128 patches; program numbers end at 127");
    bank.patches.push_back(std::move(patch));
    return true;
  }

  // All three keys are required, in whatever order. Source and destination may be a name or a raw
  // byte; a byte that matches no name is kept, and writeBank writes such a byte as a number again.
  bool readRoute(const toml::table& table, TuneRoute& route) {
    bool haveSource = false, haveAmount = false, haveDestination = false;
    for (auto&& [key, node] : table) {
      std::string_view name = key.str();
      if (name == "source") {
        haveSource = true;
        if (node.is_string()) {
          const std::string& s = node.as_string()->get();
          std::span<const char* const> sources = routeSources();
          int found = -1;
          for (size_t i = 0; i < sources.size(); ++i)
            if (s == sources[i]) found = static_cast<int>(i);
          if (found < 0) {
            std::vector<std::string_view> names(sources.begin(), sources.end());
            std::string near = nearestName(s, names);
            return fail(key, "unknown source \"" + s + "\"" + (near.empty() ? "" : "; did you mean \"" + near + "\"?") +
                                 " (sources: velocity, cc1..cc7, env1, env2, lfo1, lfo2, key)");
          }
          // The position in routeSources() is the byte that is stored.
          route.source = static_cast<uint8_t>(found);
        } else {
          int64_t v = 0;
          if (!integer(key, node, 0, 255, v)) return false;
          route.source = static_cast<uint8_t>(v);
        }
      } else if (name == "amount") {
        haveAmount = true;
        int64_t v = 0;
        if (!integer(key, node, 0, 255, v)) return false;
        // 127 passes silently; 128 is stored as 128 and adds a warning.
        if (v > 127) warn(key, std::to_string(v) + " is above 127; the byte is kept as given");
        route.amount = static_cast<uint8_t>(v);
      } else if (name == "destination") {
        haveDestination = true;
        if (node.is_string()) {
          const std::string& s = node.as_string()->get();
          int index = findParam(patchParams(), s);
          if (index < 0) {
            std::vector<std::string_view> names;
            for (const ParamInfo& p : patchParams()) names.push_back(p.name);
            std::string near = nearestName(s, names);
            std::string what = "unknown destination \"" + s + "\"";
            // The name of a global gets an explanation in place of a spelling suggestion, because
            // it is spelled right but cannot be a destination.
            if (findParam(globalParams(), s) >= 0) what += "; global parameters cannot be modulated";
            else if (!near.empty()) what += "; did you mean \"" + near + "\"?";
            return fail(key, what);
          }
          route.destination = static_cast<uint8_t>(index);
        } else {
          int64_t v = 0;
          if (!integer(key, node, 0, 255, v)) return false;
          route.destination = static_cast<uint8_t>(v);
        }
      } else {
        return unknownKey(key, "route key", kRouteKeys);
      }
    }
    // A missing key has no line of its own, so these errors give the line of the route's table.
    uint32_t line = table.source().begin.line;
    if (!haveSource) return failAt(line, "source", "missing in a route");
    if (!haveAmount) return failAt(line, "amount", "missing in a route");
    if (!haveDestination) return failAt(line, "destination", "missing in a route");
    return true;
  }

  // The keys here are channels 0..15, unlike those of [channels], which run from 1 to 16. Values
  // are a patch name or a program number.
  bool readPrograms(const toml::table& table, Bank& bank) {
    for (auto&& [key, node] : table) {
      const std::string channelName(key.str());
      size_t used = 0;
      int channel = -1;
      // stoi throws on text without a leading number and on one too large for int; channel then
      // stays -1 and is refused below.
      try {
        channel = std::stoi(channelName, &used);
      } catch (...) {
        used = 0;
      }
      // Comparing used with the key's length catches trailing text: for "3x" stoi reads one
      // character of two. An empty key would pass that comparison with 0 = 0 and is caught by
      // channel being -1.
      if (used != channelName.size() || channel < 0 || channel >= kChannelCount) {
        if (misplaced(key, "[programs]")) return false;
        return fail(key, "a channel number 0..15 is expected as the key");
      }
      if (node.is_string()) {
        const std::string& s = node.as_string()->get();
        int found = -1;
        std::vector<std::string_view> names;
        for (size_t i = 0; i < bank.patches.size(); ++i) {
          names.push_back(bank.patches[i].name);
          if (bank.patches[i].name == s) found = static_cast<int>(i);
        }
        if (found < 0) {
          std::string near = nearestName(s, names);
          return fail(key, "no patch is named \"" + s + "\"" + (near.empty() ? "" : "; did you mean \"" + near + "\"?"));
        }
        bank.startPrograms[channel] = found;
      } else {
        int64_t v = 0;
        if (!integer(key, node, 0, 127, v)) return false;
        // The fixed range comes first, then the real size: in a bank of 40 patches the highest
        // program accepted is 39.
        if (v >= static_cast<int64_t>(bank.patches.size()))
          return fail(key, "program " + std::to_string(v) + ", but the bank has " +
                               std::to_string(bank.patches.size()) + " patches");
        bank.startPrograms[channel] = static_cast<int>(v);
      }
    }
    return true;
  }

  // A patch named by a string value, as its index.
  bool patchNamed(const toml::key& key, const toml::node& node, const Bank& bank, int& index) {
    if (!node.is_string()) return fail(key, "a patch name is expected");
    const std::string& s = node.as_string()->get();
    // Filled while searching, so the list is complete exactly when no patch matched, which is when
    // the suggestion needs it.
    std::vector<std::string_view> names;
    for (size_t i = 0; i < bank.patches.size(); ++i) {
      names.push_back(bank.patches[i].name);
      if (bank.patches[i].name == s) {
        index = static_cast<int>(i);
        return true;
      }
    }
    std::string near = nearestName(s, names);
    return fail(key, "no patch is named \"" + s + "\"" + (near.empty() ? "" : "; did you mean \"" + near + "\"?"));
  }

  // "N" or "N-M" within low..high.
  bool range(const toml::key& key, int low, int high, int& from, int& to) {
    const std::string text(key.str());
    size_t dash = text.find('-');
    auto number = [](const std::string& t, int& v) {
      // At most three digits, so stoi sees no more than 999 and cannot overflow; signs and spaces
      // are refused.
      if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
      v = std::stoi(t);
      return true;
    };
    // "5" gives 5 for both ends and "36-40" gives 36 and 40. The split is at the first dash, so
    // "-5" fails on an empty first half and "1-2-3" on the dash left in the second.
    bool ok = dash == std::string::npos ? number(text, from) && number(text, to)
                                        : number(text.substr(0, dash), from) && number(text.substr(dash + 1), to);
    if (!ok || from < low || to > high || from > to)
      return fail(key, "a number " + std::to_string(low) + ".." + std::to_string(high) + " or a range such as \"" +
                           std::to_string(low) + "-" + std::to_string(low + 7) + "\" is expected as the key");
    return true;
  }

  bool readProgramMap(const toml::table& table, Bank& bank) {
    table_ = "programMap";
    for (auto&& [key, node] : table) {
      // Asked before the value is looked at; otherwise a stray top-level key would be reported as
      // a wrong patch name or range.
      if (misplaced(key, "[" + table_ + "]")) return false;
      int patch = -1;
      if (!patchNamed(key, node, bank, patch)) return false;
      // Kept apart from the map, so programs without an entry of their own stay unmapped there and
      // are not filled with the default.
      if (key.str() == "default") {
        bank.programDefault = patch;
        continue;
      }
      int from = 0, to = 0;
      if (!range(key, 0, 127, from, to)) return false;
      // Where ranges overlap, the one read later overwrites the shared entries; entries outside
      // the range keep what a base bank has put there.
      for (int p = from; p <= to; ++p) bank.programMap[p] = patch;
    }
    return true;
  }

  bool readChannels(const toml::table& table, Bank& bank) {
    table_ = "channels";
    for (auto&& [key, node] : table) {
      if (misplaced(key, "[" + table_ + "]")) return false;
      int from = 0, to = 0, patch = -1;
      if (!range(key, 1, 16, from, to) || !patchNamed(key, node, bank, patch)) return false;
      // The file counts channels from 1: "10-12" fills the entries 9, 10 and 11.
      for (int c = from; c <= to; ++c) bank.channelPatch[c - 1] = patch;
    }
    return true;
  }

  bool readDrums(const toml::table& table, Bank& bank) {
    table_ = "drums";
    for (auto&& [key, node] : table) {
      if (misplaced(key, "[" + table_ + "]")) return false;
      // Handled before patchNamed, which accepts strings only, because the channel is a number.
      if (key.str() == "channel") {
        int64_t v = 0;
        if (!integer(key, node, 0, 16, v)) return false;
        bank.drumChannel = static_cast<int>(v) - 1;  // 0: no drum channel
        continue;
      }
      int patch = -1;
      if (!patchNamed(key, node, bank, patch)) return false;
      if (key.str() == "default") {
        bank.drumDefault = patch;
        continue;
      }
      int from = 0, to = 0;
      if (!range(key, 0, 127, from, to)) return false;
      for (int k = from; k <= to; ++k) bank.drumMap[k] = patch;
    }
    return true;
  }

  // Texts are 8-bit strings; in the bank every character U+0001..U+00FF
  // stands for the byte of that value.
  bool readSpeech(const toml::key& key, const toml::node& node, Bank& bank) {
    if (!node.is_array()) return fail(key, "an array of phoneme texts is expected");
    for (auto& element : *node.as_array()) {
      if (!element.is_string())
        return failAt(element.source().begin.line, "speech", "each speech text is a string");
      const std::string& s = element.as_string()->get();
      std::string bytes;
      // Decodes the UTF-8 text back into single bytes. An ASCII character is its own byte and
      // needs no case of its own.
      for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
          // The letter U+00E9 arrives as C3 A9: the low five bits of C3 give 3, shifted to C0, and
          // the low six bits of A9 give 29, together the byte E9. Lead bytes from C4 up give 0x100
          // or more and are refused below.
          cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
          len = 2;
        } else if (c >= 0x80) {
          // A value just past the byte range, so that the test below reports the character; the
          // length no longer matters then.
          cp = 0x100;  // three- and four-byte characters are beyond one byte
        }
        if (cp == 0 || cp > 0xFF)
          return failAt(element.source().begin.line, "speech",
                        "text " + std::to_string(bank.speechTexts.size()) +
                            " holds a character that is not one byte 1..255");
        bytes.push_back(static_cast<char>(cp));
        i += len;
      }
      // Appended to whatever the bank holds already: with a base bank that has texts, the
      // numbering goes on after them, and both limits below count them too.
      bank.speechTexts.push_back(std::move(bytes));
    }
    // Controller 4 below 63 selects a text; 63 and above set the speed.
    if (bank.speechTexts.size() > 63)
      return fail(key, std::to_string(bank.speechTexts.size()) +
                           " texts; controller 4 on channel 15 selects only texts 0 to 62");
    // Four bytes for the block, then for each text four bytes, its characters and one more. Two
    // texts of 10 and 20 bytes take 4 + 15 + 25 = 44.
    size_t blockBytes = 4;
    for (const std::string& text : bank.speechTexts) blockBytes += 4 + text.size() + 1;
    if (blockBytes > kMaxSpeechBlockBytes)
      return fail(key, "the texts take " + std::to_string(blockBytes) + " bytes in a module, more than its " +
                           std::to_string(kMaxSpeechBlockBytes) + " for speech");
    return true;
  }

  const std::string& path_;
  std::vector<std::string>& warnings_;
  // Points into the root table given to read and stays null when the file has no [programs].
  const toml::table* programsNode_ = nullptr;
  std::vector<std::pair<const toml::key*, const toml::table*>> deferred_;
  std::set<std::string> namesHere_;
  std::string table_;  // the table being read, for messages
};

// Turns the parser's exception into the false-and-message form used elsewhere here. root is
// assigned only when the whole text has parsed.
bool parseRoot(std::string_view text, const std::string& path, toml::table& root, std::string& error) {
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    error = path + ":" + std::to_string(e.source().begin.line) + ":" + std::to_string(e.source().begin.column) +
            ": " + std::string(e.description());
    return false;
  }
  return true;
}

// Drops whatever the bank held before. The global parameters take their defaults from the
// parameter table, the same source readPatch uses for a patch.
void defaults(Bank& bank) {
  bank = Bank{};
  for (size_t i = 0; i < kGlobalParamCount; ++i) bank.globals[i] = globalParams()[i].defaultValue;
}

// `bytes`: each byte is one code point (speech texts are read so);
// otherwise the string is UTF-8 text (names, paths) and stays as it is.
void writeString(std::ostringstream& out, const std::string& s, bool bytes = false) {
  out << '"';
  // The loop variable is unsigned so that bytes above 0x7F compare as 128 to 255 and not as
  // negative values.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c < 0x20 || c == 0x7F || (c > 0x7F && bytes)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out << buf;
    } else {
      out << c;
    }
  }
  out << '"';
}

// Falls back on the plain number when a value has no name or a flag holds more than 1, so no
// stored byte is lost from the text.
void writeValue(std::ostringstream& out, const ParamInfo& info, uint8_t value) {
  if (info.kind == ParamKind::Named && value < info.names.size())
    out << '"' << info.names[value] << '"';
  else if (info.kind == ParamKind::Flag && value <= 1)
    out << (value ? "true" : "false");
  else
    out << static_cast<int>(value);
}

}  // namespace

// Resets the bank before reading, so the caller's earlier contents are gone even on failure.
// Warnings go into a local list and are not passed on.
bool starterBank(Bank& bank, std::string& error) {
  toml::table root;
  std::vector<std::string> warnings;
  defaults(bank);
  if (!parseRoot(kStarterBankText, kStarterBankName, root, error)) return false;
  BankReader reader(kStarterBankName, warnings);
  if (!reader.read(root, bank, false)) {
    error = reader.error;
    return false;
  }
  return true;
}

bool parseBank(std::string_view text, const std::string& path, Bank& bank, std::string& error,
               std::vector<std::string>& warnings) {
  // The TOML parser is given only well-formed UTF-8.
  const size_t bad = firstInvalidUtf8(text);
  // firstInvalidUtf8 gives the text's length when it finds nothing wrong.
  if (bad != text.size()) {
    error = path + ": " + describeOffset(text, bad) + ": the bank is not valid UTF-8 text";
    return false;
  }
  toml::table root;
  if (!parseRoot(text, path, root, error)) return false;
  defaults(bank);
  // Looked up ahead of the other keys, because the base must be in place before anything is read
  // over it; read then skips this key.
  if (const toml::node* base = root.get("bank")) {
    if (!base->is_string() || base->as_string()->get() != "starter") {
      error = path + ":" + std::to_string(base->source().begin.line) +
              ": key 'bank': \"starter\" (the bank built into orvo) is the one bank a tune file can build on";
      return false;
    }
    // The starter patches take the first program numbers; patches with new names in the tune file
    // are appended after them.
    if (!starterBank(bank, error)) return false;
  }
  BankReader reader(path, warnings);
  if (!reader.read(root, bank, true)) {
    error = reader.error;
    return false;
  }
  return true;
}

bool readBank(const std::string& path, Bank& bank, std::string& error, std::vector<std::string>& warnings) {
  std::string text;
  if (!readInputText(path, text, error, "bank")) return false;
  return parseBank(text, path, bank, error, warnings);
}

// Writes the complete bank with no reference to the starter bank, so the text can be read by
// itself. Optional top-level settings are left out at their defaults, while global and patch
// parameters are written in full.
std::string writeBank(const Bank& bank) {
  std::ostringstream out;
  out << "# orvo patch bank; parameter names and defaults are listed in docs/bank.md\n";
  // The top-level keys have to come before the first table header; below one, TOML would make them
  // part of that table and the reader would refuse them as misplaced.
  out << "midi = ";
  writeString(out, bank.midi);
  out << "\n";
  if (bank.ticksPerBeat) out << "ticksPerBeat = " << bank.ticksPerBeat << "\n";
  if (!bank.standardControls) out << "controls = \"as written\"\n";
  if (!bank.levelled)
    out << "loudness = false\n";
  else if (bank.loudness != kDefaultLoudness)
    out << "loudness = " << bank.loudness << "\n";
  if (bank.singer != kChannelCount - 1) out << "singer = " << bank.singer + 1 << "\n";
  if (!bank.speechTexts.empty()) {
    out << "speech = [\n";
    for (const std::string& text : bank.speechTexts) {
      out << "  ";
      // Speech texts are raw bytes and not UTF-8, hence the byte mode; without it a byte above
      // 0x7F would make the file invalid UTF-8, which parseBank refuses.
      writeString(out, text, true);
      out << ",\n";
    }
    out << "]\n";
  }
  bool anyProgram = false;
  // A negative entry means that nothing is set; 0 is a real program and counts. The maps below
  // follow the same rule.
  for (int p : bank.startPrograms) anyProgram |= p >= 0;
  if (anyProgram) {
    out << "\n[programs]\n";
    for (int c = 0; c < kChannelCount; ++c)
      if (bank.startPrograms[c] >= 0) out << c << " = " << bank.startPrograms[c] << "\n";
  }
  // Maps by patch name: each run of keys (or channels) with one patch as a range.
  auto patchName = [&](int index) {
    std::ostringstream name;
    writeString(name, bank.patches[static_cast<size_t>(index)].name);
    return name.str();
  };
  auto ranges = [&](const int* map, int count, int base) {
    // For a map of 2, 2, 2, -1, 5 with base 0 this writes "0-2" for patch 2, skips the unset entry
    // and writes "4" for patch 5. Each pass starts just after the last run, so the loop always
    // advances.
    for (int from = 0; from < count;) {
      int to = from;
      while (to + 1 < count && map[to + 1] == map[from]) ++to;
      if (map[from] >= 0) {
        out << "\"" << from + base;
        if (to > from) out << "-" << to + base;
        out << "\" = " << patchName(map[from]) << "\n";
      }
      from = to + 1;
    }
  };
  bool anyMap = bank.programDefault >= 0;
  for (int p : bank.programMap) anyMap |= p >= 0;
  if (anyMap) {
    out << "\n[programMap]\n";
    if (bank.programDefault >= 0) out << "default = " << patchName(bank.programDefault) << "\n";
    ranges(bank.programMap.data(), kMidiPrograms, 0);
  }
  bool anyPinned = false;
  for (int p : bank.channelPatch) anyPinned |= p >= 0;
  if (anyPinned) {
    out << "\n[channels]\n";
    // Base 1 writes the channel numbers as 1 to 16, which readChannels turns back into 0 to 15.
    ranges(bank.channelPatch.data(), kChannelCount, 1);
  }
  if (bank.drumChannel >= 0) {
    // Adding 1 undoes the subtraction in readDrums: index 9 is written as channel 10.
    out << "\n[drums]\nchannel = " << bank.drumChannel + 1 << "\n";
    if (bank.drumDefault >= 0) out << "default = " << patchName(bank.drumDefault) << "\n";
    ranges(bank.drumMap.data(), 128, 0);
  }
  out << "\n[globals]\n";
  for (size_t i = 0; i < kGlobalParamCount; ++i) {
    out << globalParams()[i].name << " = ";
    writeValue(out, globalParams()[i], bank.globals[i]);
    out << "\n";
  }
  for (const TunePatch& patch : bank.patches) {
    out << "\n[[patch]]\nname = ";
    writeString(out, patch.name);
    out << "\npolyphony = " << static_cast<int>(patch.polyphony) << "\n";
    for (size_t i = 0; i < patch.params.size(); ++i) {
      out << patchParams()[i].name << " = ";
      writeValue(out, patchParams()[i], patch.params[i]);
      out << "\n";
    }
    // TOML allows line breaks and a trailing comma inside an array, so each route gets a line of
    // its own and ends with a comma; a patch without routes gives [].
    out << "routes = [";
    for (const TuneRoute& r : patch.routes) {
      out << "\n  { source = ";
      // A byte beyond the table of names is written as a number, which readRoute accepts up to
      // 255.
      if (r.source < routeSources().size())
        out << '"' << routeSources()[r.source] << '"';
      else
        out << static_cast<int>(r.source);
      out << ", amount = " << static_cast<int>(r.amount) << ", destination = ";
      if (r.destination < patchParams().size())
        out << '"' << patchParams()[r.destination].name << '"';
      else
        out << static_cast<int>(r.destination);
      out << " },";
    }
    out << (patch.routes.empty() ? "]\n" : "\n]\n");
  }
  return out.str();
}

}  // namespace orvo::tool
