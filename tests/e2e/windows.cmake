# The windows under openbox: iconified modal forms, the close command, the
# display missing or going away.
snaprook_e2e(windows test_windows.py)
