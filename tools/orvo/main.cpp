#include <exception>
#include <iostream>

#include "orvo/commands.h"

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
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvo: " << e.what() << "\n";
    return 1;
  }
  return exitCode;
}
