// The subcommands of kelvra, one source file each (kelvra/cmd_NAME.cpp).
//
// Each is `int cmd_NAME(int argc, char** argv)`: argv[0] is the subcommand
// word, the rest are its arguments; it returns the exit code (0 done, 1 the
// run failed, 2 the command line is wrong), or throws kelvra::CliError
// (kelvra/cli.h), which the dispatcher prints as one line on standard error.
// "--help" among the arguments prints the subcommand's own help on standard
// output and returns 0. A folder given with a global "--modules DIR" is
// already in effect (kelvra::module_dir()). The subcommands over data files,
// fits and figures run inside kelvra::run_subcommand (kelvra/cli.h), which
// answers "--help" anywhere and turns what the analysis layer throws into
// the one error line; they write files through kelvra/output.h.
//
// To add a subcommand: write kelvra/cmd_NAME.cpp (picked up by the build),
// declare it here, and give it one line in the table in kelvra/main.cpp.
#ifndef KELVRA_COMMANDS_H
#define KELVRA_COMMANDS_H

// Modules and plug-ins.
int cmd_run(int argc, char** argv);
int cmd_eval(int argc, char** argv);
int cmd_list(int argc, char** argv);
int cmd_describe(int argc, char** argv);

// Data analysis.
int cmd_info(int argc, char** argv);
int cmd_runs(int argc, char** argv);
int cmd_histograms(int argc, char** argv);
int cmd_asymmetry(int argc, char** argv);
int cmd_t0(int argc, char** argv);
int cmd_fit(int argc, char** argv);
int cmd_convert(int argc, char** argv);
int cmd_plot(int argc, char** argv);
int cmd_fft(int argc, char** argv);
int cmd_helicity(int argc, char** argv);
int cmd_calibrate(int argc, char** argv);

// Spin dynamics.
int cmd_spins(int argc, char** argv);

#endif
