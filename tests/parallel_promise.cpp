// Exits with what the decoder library's ParallelDecoding answers in this process: the tests run
// it with other libmpg123 builds put in front of the real one.
#include "decoder/decoder.h"

int main() { return ParallelDecoding(); }
