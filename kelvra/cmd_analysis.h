// The kelvra subcommands over fits, figures and spectra: fit, plot, fft.
// Each takes the subcommand's words (argv[0] is the subcommand itself) and
// returns the exit status: 0 done, 1 a fit that did not converge or a file
// that could not be read or written, 2 a wrong command line or fit file.
#ifndef KELVRA_CMD_ANALYSIS_H
#define KELVRA_CMD_ANALYSIS_H

int cmd_fit(int argc, char** argv);
int cmd_plot(int argc, char** argv);
int cmd_fft(int argc, char** argv);

#endif
