# The keyboard hook with the real program, real keys and the real clipboard.
snaprook_e2e(hook test_hook.py)
set_property(TEST e2e_hook APPEND PROPERTY DEPENDS noxinput_preload)
