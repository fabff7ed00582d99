import flash.display.Sprite;
import SpeechFrame.SpeechBox;

/** The boxes of a frame: a pool of ten SpeechLine boxes, the unused ones hidden. **/
class SpeechView extends Sprite {
	var pool:Array<SpeechLine> = [];

	public function new() {
		super();
		mouseEnabled = false;
		mouseChildren = false;
		for (i in 0...SpeechFrame.MAX_BOXES) {
			var line = new SpeechLine();
			line.visible = false;
			addChild(line);
			pool.push(line);
		}
	}

	public function show(boxes:Array<SpeechBox>) {
		for (i in 0...pool.length) {
			pool[i].visible = i < boxes.length;
			if (pool[i].visible)
				pool[i].show(boxes[i]);
		}
	}
}
