# The source folders under src/, from the bottom up. A folder may include
# headers of the folders before it and of its own, never of those after it.
# The build adds them in this order and tests/layering checks every include.
set(TALLIX_LAYERS runtime platform domain bridge services offline pos backoffice core shell app)
