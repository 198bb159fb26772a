# The keyboard hook with the real program, real keys and the real clipboard;
# NOXINPUT_PRELOAD is the shim that hides XInput from the program's Xlib.
snaprook_e2e(hook test_hook.py)
set_property(TEST e2e_hook APPEND PROPERTY
  ENVIRONMENT NOXINPUT_PRELOAD=$<TARGET_FILE:noxinput_preload>)
