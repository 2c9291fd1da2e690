// The program's entry: builds the shell core and the GTK host, runs the event loop, exits.
#pragma once

namespace quillfen::host {

int RunApp(int argc, char** argv);

}  // namespace quillfen::host
