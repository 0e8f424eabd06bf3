# A small program whose process bridge reads a stand-in sensor helper, for the test of the
# bridge's end at process exit.
orvo_test_program(LIB sensors NAME orvo_sensor_bridge_child
                  SOURCE testhelpers/sensor_bridge_child.cpp DEFINE ORVO_SENSOR_BRIDGE_CHILD)
