/*
 * Sets up the command line, turns away an unknown subcommand with a suggestion, and maps the
 * outcome of parsing to the process's exit code. Subcommands are registered before parsing,
 * because their callbacks run inside the parse and leave their result in the shared exit code,
 * which is returned only if nothing was thrown.
 */
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>
#include <iostream>

#include "orvo/commands.h"
#include "orvo/nearest_name.h"

int main(int argc, char** argv) {
  CLI::App app{"orvo: inspect, render, play, speak and build orvo tune modules"};
  app.name("orvo");
  app.require_subcommand(1);
  int exitCode = 0;
  orvo::tool::registerInfo(app, exitCode);
  orvo::tool::registerEvents(app, exitCode);
  orvo::tool::registerRender(app, exitCode);
  orvo::tool::registerPlay(app, exitCode);
  orvo::tool::registerSpeak(app, exitCode);
  orvo::tool::registerBuild(app, exitCode);
  orvo::tool::registerPlot(app, exitCode);
  // A mistyped subcommand: the nearest one is suggested.
  if (argc > 1 && argv[1][0] != '-') {
    std::vector<std::string> names;
    // The empty filter asks for every registered subcommand; without an argument the call would
    // give only those already parsed.
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
      // These views point into `names`, which must stay unchanged while they are used.
      std::vector<std::string_view> candidates(names.begin(), names.end());
      const std::string near = orvo::tool::nearestName(argv[1], candidates);
      std::cerr << "orvo: there is no subcommand '" << argv[1] << "'"
                << (near.empty() ? "" : "; did you mean 'orvo " + near + "'?") << " (subcommands:";
      for (const std::string& n : names) std::cerr << " " << n;
      std::cerr << "; orvo --help tells more)\n";
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Success, thrown for --help, derives from ParseError and so has to be caught first to keep
    // its own exit code.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; its own code is dropped in favour of 2.
    app.exit(e);
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvo: " << e.what() << "\n";
    return 1;
  }
  return exitCode;
}
