# A small program that saves the settings and the profile in a process of its own, for the tests
# that kill it between write and rename and that run it on a read-only program folder.
orvo_test_program(LIB delivery NAME orvo_settings_child SOURCE testhelpers/settings_child.cpp
                  DEFINE ORVO_SETTINGS_CHILD)
