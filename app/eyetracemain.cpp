// kiravo-eyetrace: the eye analysis of a video file from the command line.
#include <cstdio>

#include "analysis/eyetrace.h"

int main(int argc, char** argv) {
    return RunEyeTrace(argc, argv, stdout, stderr);
}
