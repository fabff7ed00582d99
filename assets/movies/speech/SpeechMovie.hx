import flash.text.Font;

/**
	The speech movie: every mod's speech lines, as comic bubbles over the speakers' heads and as
	subtitles, drawn from one frame text a frame.

	The game calls `root.speech_frame` and `root.speech_hide`, and reads `root.speech_stage` and
	`root.speech_error`. The document class is sealed, so those are members RootMethods adds to the
	class it derives from; the methods land here. A call may come before the movie's first frame
	has run, so the view is built on whichever comes first.
**/
class SpeechMovie {
	static var view:SpeechView;

	static function main() {
		setUp(flash.Lib.current);
	}

	/** Shows a frame; the boxes shown, or -1 (and `speech_error`) for a frame that did not read. **/
	public static function frame(root:Dynamic, text:Dynamic):Int {
		setUp(root);
		var frame = SpeechFrame.read(text);
		if (frame.error != 0) {
			root.speech_error = "error " + frame.error;
			return -1;
		}
		view.show(frame.boxes);
		return frame.boxes.length;
	}

	public static function hide(root:Dynamic):Void {
		setUp(root);
		view.show([]);
	}

	static function setUp(root:Dynamic) {
		if (view != null)
			return;
		Font.registerFont(SpeechFont);
		Font.registerFont(SpeechFontBold);
		view = new SpeechView();
		root.addChild(view);
		root.speech_stage = 2;
	}
}
