# The keyboard hook with the real program, real keys and the real clipboard.
if(TARGET grabstow)
  snaprook_e2e(hook test_hook.py)
  if(TEST e2e_hook)
    set_property(TEST e2e_hook APPEND PROPERTY DEPENDS noxinput_preload)
  endif()
endif()
