# Start-up, the about box, and the end of the program.
snaprook_e2e(startup test_startup.py)
