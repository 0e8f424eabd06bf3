# A small program that plays the worker and main processes in the journal tests.
orvo_test_program(LIB runtime NAME orvo_blackbox_child SOURCE testhelpers/blackbox_child.cpp
                  DEFINE ORVO_BLACKBOX_CHILD)
