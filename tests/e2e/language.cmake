# The control panel's texts from the language file, and the file at start.
snaprook_e2e(language test_language.py)
