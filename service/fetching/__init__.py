"""Every fetch the service makes for a play: which addresses it may reach, and HTTP within that
reach."""
