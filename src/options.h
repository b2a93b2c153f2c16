#ifndef KELVARO_OPTIONS_H_
#define KELVARO_OPTIONS_H_

/// The command line. Only --help (or -h) and --version (or -V) mean
/// anything, wherever they stand: the first of them is answered on standard
/// output before any tool is started, and the result is true. With neither,
/// the result is false and the run goes on with every argument ignored. An
/// answer that cannot be written ends the run with status 1, as any failed
/// write to standard output does.
bool answerHelpOrVersion(int argc, char* argv[]);

#endif  // KELVARO_OPTIONS_H_
