snaprook_e2e(capture test_capture.py)
