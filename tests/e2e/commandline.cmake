# Requests from the command line to the running program, and a second start.
snaprook_e2e(commandline test_commandline.py)
