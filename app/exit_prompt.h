// The prompt that ends every run that got past the argument check.
#ifndef SIEVEDISC_APP_EXIT_PROMPT_H_
#define SIEVEDISC_APP_EXIT_PROMPT_H_

// Three beeps, "\n Press any key to exit", then a wait for a key press on
// the user's terminal, which is left pending.  Without a terminal (detached,
// cron, CI) there is nobody to answer, so it does nothing at all.  Returns
// once the key is there; the caller ends the process.
void waitForKeyAndExit();

#endif  // SIEVEDISC_APP_EXIT_PROMPT_H_
