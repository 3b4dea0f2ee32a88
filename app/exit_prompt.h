// The prompt that ends every run that got past the argument check.
#ifndef SIEVEDISC_APP_EXIT_PROMPT_H_
#define SIEVEDISC_APP_EXIT_PROMPT_H_

// Three beeps, "\n Press any key to exit", then a wait for a key press on
// the user's terminal (taken away on POSIX, left pending on Windows).  Only where someone can answer
// it: with standard input or output redirected, in a background job, or
// without a terminal (detached, cron, CI) it does nothing at all.  Returns
// once the key is there; the caller ends the process.
void waitForKeyAndExit();

#endif  // SIEVEDISC_APP_EXIT_PROMPT_H_
