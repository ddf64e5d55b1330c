#pragma once

// korvane's whole run, as main has it: banner, settings, the argument check, the cut and the exit
// status (a RunStatus) to return from main. Test programs call it after choosing the scan's shape.
int runKorvane(int argc, char** argv);
