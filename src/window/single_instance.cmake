orvo_test_program(LIB window NAME orvo_single_instance_child
                  SOURCE testhelpers/single_instance_child.cpp DEFINE ORVO_SINGLE_INSTANCE_CHILD)
